/*
 * Sizes a team: work 100 with least 30 gives 3 parts, capped by the hardware threads and 16.
 */
#include "model/parts.h"

#include <algorithm>

std::size_t parts_for(std::size_t work, std::size_t least) {
  constexpr std::size_t kMaxParts = 16;
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxParts);
  return std::clamp<std::size_t>(work / std::max<std::size_t>(least, 1), 1, threads);
}

#include "cleanup/weld/parts.h"

#include <algorithm>

std::size_t parts_for(std::size_t work) {
  constexpr std::size_t kMaxParts = 16;
  constexpr std::size_t kLeastPart = std::size_t{1} << 15;
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxParts);
  return std::clamp<std::size_t>(work / kLeastPart, 1, threads);
}

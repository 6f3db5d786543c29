#include "cleanup/weld/parts.h"

#include <algorithm>

#include "meshmend/cpus.h"

std::size_t parts_for(std::size_t work) {
  constexpr std::size_t kMaxParts = 16;
  constexpr std::size_t kLeastPart = std::size_t{1} << 15;
  if (work < 2 * kLeastPart) {
    return 1;  // too little to share: the CPUs need not be counted
  }
  return std::clamp<std::size_t>(work / kLeastPart, 1, std::min(usable_cpus(), kMaxParts));
}

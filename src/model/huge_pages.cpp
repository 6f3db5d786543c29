#include "model/huge_pages.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below this a table holds no whole huge page. A table of a few MiB (a
// survivor or number per point of 10^6) already saves half its page faults.
constexpr std::size_t kLeast = std::size_t{2} << 20;
}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  if (data == nullptr || bytes < kLeast) {
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (first < last) {
    // A hint: when refused, the pages are the usual ones.
    const int saved = errno;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    errno = saved;
  }
}

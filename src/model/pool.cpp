#include "model/pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "meshmend/model.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#endif
#endif
#ifndef POOL_POISON
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
// Slot sizes by kind: the records themselves, with no per-record overhead.
constexpr std::size_t kSlotSize[kRecordKinds] = {sizeof(point_t), sizeof(vertex_t), sizeof(poly_t),
                                                 sizeof(llist_t)};
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr auto kList = static_cast<std::size_t>(record_kind::list);

// SIZE bytes of fresh memory at a multiple of ALIGN (a power of two of at
// least a page); null when the system refuses. Large blocks ask for huge
// pages, which cost one fault each where they fit.
std::byte* map_block(std::size_t size, std::size_t align) {
  const std::size_t extra = align > 4096 ? align : 0;
  void* raw =
      mmap(nullptr, size + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    return nullptr;
  }
  auto* base = static_cast<std::byte*>(raw);
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t lead = extra > 0 ? (align - (address & (align - 1))) & (align - 1) : 0;
  if (lead > 0) {
    munmap(base, lead);
  }
  if (extra > lead) {
    munmap(base + lead + size, extra - lead);
  }
  if (size >= kHugePage) {
    madvise(base + lead, size, MADV_HUGEPAGE);
  }
  return base + lead;
}

// The start of the list page that holds P.
std::byte* page_of(std::byte* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p - (address & (kLlPageSize - 1));
}

}  // namespace

record_pool::record_pool() {
  for (std::size_t k = 0; k < kRecordKinds; ++k) {
    rules_[k].release = release_node;
    rules_[k].pool = this;
    rules_[k].kind = static_cast<record_kind>(k);
  }
}

record_pool::~record_pool() {
  for (kind_slots& slots : slots_) {
    // The first block lies in the shared mapping, returned below.
    for (std::size_t n = 1; n < slots.count; ++n) {
      const block& b = slots.blocks[n];
      POOL_UNPOISON(b.begin, b.size);  // the next mapping here starts clean
      munmap(b.begin, b.size);
    }
  }
  if (first_map_ != nullptr) {
    POOL_UNPOISON(first_map_, first_map_size_);
    munmap(first_map_, first_map_size_);
  }
}

void* record_pool::take(record_kind kind) {
  const auto k = static_cast<std::size_t>(kind);
  kind_slots& slots = slots_[k];
  const std::size_t size = kSlotSize[k];
  if (slots.released != nullptr) {
    ++slots.live;
    void* slot = slots.released;
    POOL_UNPOISON(slot, size);
    std::memcpy(&slots.released, slot, sizeof(void*));
    return slot;
  }
  std::size_t one = 1;
  return fresh(k, one);
}

void* record_pool::take_run(record_kind kind, std::size_t& count) {
  return fresh(static_cast<std::size_t>(kind), count);
}

// Up to COUNT never used slots of kind K in a row, COUNT set to how many; null
// when no memory is left. List headers never cross the end of their page, and
// each page begins with the rules its headers name by number.
std::byte* record_pool::fresh(std::size_t k, std::size_t& count) {
  kind_slots& slots = slots_[k];
  const std::size_t size = kSlotSize[k];
  std::byte* limit = slots.end;
  for (;;) {
    if (k == kList && slots.next < slots.end) {
      std::byte* const page = page_of(slots.next);
      if (slots.next == page) {
        POOL_UNPOISON(page, sizeof(ll_page));
        ::new (page) ll_page{{rule(record_kind::point), rule(record_kind::vertex),
                              rule(record_kind::poly), rule(record_kind::list)}};
        slots.next += sizeof(ll_page);
      }
      limit = std::min(slots.end, page + kLlPageSize);
    }
    if (static_cast<std::size_t>(limit - slots.next) >= size) {
      break;
    }
    if (limit < slots.end) {
      slots.next = limit;  // the rest of this page is too short for a header
    } else if (!grow(k)) {
      return nullptr;
    } else {
      limit = slots.end;
    }
  }
  count = std::min(count, static_cast<std::size_t>(limit - slots.next) / size);
  slots.live += count;
  std::byte* run = slots.next;
  slots.next += count * size;
  POOL_UNPOISON(run, count * size);
  return run;
}

void record_pool::return_untouched_pages() {
  constexpr std::uintptr_t kPage = 4096;
  for (kind_slots& slots : slots_) {
    if (slots.count == 0) {
      continue;
    }
    const block& b = slots.blocks[slots.count - 1];
    const auto from = (reinterpret_cast<std::uintptr_t>(slots.next) + kPage - 1) & ~(kPage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(b.begin + b.size);
    // Only a block of huge pages holds resident pages that no slot has
    // touched; elsewhere there is nothing to give back. A hint: when it fails
    // the pages just stay.
    if (b.size >= kHugePage && from < to) {
      madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
  }
}

void record_pool::release(record_kind kind, void* record) {
  if (!owns(kind, record)) {
    std::free(record);
    return;
  }
  const auto k = static_cast<std::size_t>(kind);
  std::memcpy(record, &slots_[k].released, sizeof(void*));
  slots_[k].released = record;
  --slots_[k].live;
  POOL_POISON(record, kSlotSize[k]);
}

bool record_pool::owns(record_kind kind, const void* record) const {
  const auto address = reinterpret_cast<std::uintptr_t>(record);
  const kind_slots& slots = slots_[static_cast<std::size_t>(kind)];
  // The newest block is the largest: most records lie there.
  for (std::size_t n = slots.count; n > 0; --n) {
    const block& b = slots.blocks[n - 1];
    const auto begin = reinterpret_cast<std::uintptr_t>(b.begin);
    if (address - begin < b.size) {
      return true;
    }
  }
  return false;
}

record_pool& record_pool::of(ll_owner* rule) { return *static_cast<kind_rule*>(rule)->pool; }

// Maps the first blocks of all kinds at once, each kFirstBlock long and at a
// multiple of kLlPageSize (list blocks are whole pages), the mapping kept
// whole as it is made: the slack before and after them is never touched.
// False when the system refuses it.
bool record_pool::map_first_blocks() {
  static_assert(kFirstBlock % kLlPageSize == 0, "first blocks end on list pages");
  const std::size_t size = kRecordKinds * kFirstBlock + kLlPageSize;
  void* raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    return false;
  }
  first_map_ = static_cast<std::byte*>(raw);
  first_map_size_ = size;
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  first_blocks_ = first_map_ + ((kLlPageSize - (address & (kLlPageSize - 1))) & (kLlPageSize - 1));
  POOL_POISON(first_map_, first_map_size_);
  return true;
}

// Maps the next block of kind K, twice the size of the last one; list blocks
// are whole pages. False when the system refuses it.
bool record_pool::grow(std::size_t k) {
  kind_slots& slots = slots_[k];
  if (slots.count == kMaxBlocks) {
    return false;
  }
  const std::size_t size = slots.count == 0 ? kFirstBlock : 2 * slots.blocks[slots.count - 1].size;
  if (slots.count == 0 && first_map_ == nullptr && !map_first_blocks()) {
    return false;
  }
  std::byte* begin = slots.count == 0 ? first_blocks_ + k * kFirstBlock
                                      : map_block(size, k == kList ? kLlPageSize : 4096);
  if (begin == nullptr) {
    return false;
  }
  slots.blocks[slots.count++] = {begin, size};
  slots.next = begin;
  slots.end = begin + (k == kList ? size : size / kSlotSize[k] * kSlotSize[k]);
  POOL_POISON(begin, size);
  return true;
}

void record_pool::release_node(ll_owner* owner, lnode_t* node) {
  auto* rule = static_cast<kind_rule*>(owner);
  rule->pool->release(rule->kind, node);
}

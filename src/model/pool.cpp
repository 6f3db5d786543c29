#include "model/pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "model/model.h"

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
// SIZE bytes of fresh memory; null when the system refuses. Large blocks ask
// for huge pages, which cost one fault each where they fit.
std::byte* map_block(std::size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    return nullptr;
  }
  if (size >= kHugePage) {
    madvise(block, size, MADV_HUGEPAGE);
  }
  return static_cast<std::byte*>(block);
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
    for (const block& b : slots.blocks) {
      POOL_UNPOISON(b.begin, b.size);  // the next mapping here starts clean
      munmap(b.begin, b.size);
    }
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
  if (static_cast<std::size_t>(slots.end - slots.next) < size && !grow(slots, size)) {
    return nullptr;
  }
  ++slots.live;
  void* slot = slots.next;
  slots.next += size;
  POOL_UNPOISON(slot, size);
  return slot;
}

void* record_pool::take_run(record_kind kind, std::size_t& count) {
  const auto k = static_cast<std::size_t>(kind);
  kind_slots& slots = slots_[k];
  const std::size_t size = kSlotSize[k];
  if (static_cast<std::size_t>(slots.end - slots.next) < size && !grow(slots, size)) {
    return nullptr;
  }
  count = std::min(count, static_cast<std::size_t>(slots.end - slots.next) / size);
  slots.live += count;
  void* run = slots.next;
  slots.next += count * size;
  POOL_UNPOISON(run, count * size);
  return run;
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
  const std::vector<block>& blocks = slots_[static_cast<std::size_t>(kind)].blocks;
  // The newest block is the largest: most records lie there.
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    const auto begin = reinterpret_cast<std::uintptr_t>(b->begin);
    if (address - begin < b->size) {
      return true;
    }
  }
  return false;
}

record_pool& record_pool::of(ll_owner* rule) { return *static_cast<kind_rule*>(rule)->pool; }

// Maps the next block of SLOTS, twice the size of the last one.
bool record_pool::grow(kind_slots& slots, std::size_t slot_size) {
  const std::size_t size = slots.blocks.empty() ? kFirstBlock : 2 * slots.blocks.back().size;
  std::byte* begin = map_block(size);
  if (begin == nullptr) {
    return false;
  }
  slots.blocks.push_back({begin, size});
  slots.next = begin;
  slots.end = begin + size / slot_size * slot_size;
  POOL_POISON(begin, size);
  return true;
}

void record_pool::release_node(ll_owner* owner, lnode_t* node) {
  auto* rule = static_cast<kind_rule*>(owner);
  rule->pool->release(rule->kind, node);
}

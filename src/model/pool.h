#pragma once
// Record pools: the records of one object carved from large blocks that the
// object owns, instead of one heap block each. Blocks of each record kind are
// mapped as records are asked for (each one twice the last, so memory grows
// with the records made, never with a count claimed ahead; the first blocks
// of all kinds in one mapping, whose untouched pages cost nothing) and filled
// in order; a released record's slot serves the next record of its kind; every
// block is returned when the pool is destroyed. Under AddressSanitizer, slots
// not handed out are poisoned.
#include <cstddef>
#include <cstdint>

#include "meshmend/llist.h"

enum class record_kind : uint8_t { point, vertex, poly, list };
inline constexpr std::size_t kRecordKinds = 4;

class record_pool {
 public:
  record_pool();
  ~record_pool();
  record_pool(const record_pool&) = delete;
  record_pool& operator=(const record_pool&) = delete;

  // An uninitialised slot for a record of KIND; null when no memory is left.
  void* take(record_kind kind);
  // Up to COUNT uninitialised slots of KIND in a row (fewer where a block
  // ends; never released ones), COUNT set to how many; null when no memory is left.
  void* take_run(record_kind kind, std::size_t& count);
  // Releases a record of KIND: back into its kind's slots when this pool made
  // it, with free() otherwise (a heap-made record put into a pooled list).
  void release(record_kind kind, void* record);
  // True when RECORD lies in a block of KIND of this pool.
  bool owns(record_kind kind, const void* record) const;
  // Gives back to the system the whole pages of each kind's newest block, when
  // it is one of huge pages, that no slot has been handed out from yet: such a
  // block is filled in 2 MiB steps, up to that much beyond its last record.
  // Slots handed out later are fresh zero pages again.
  void return_untouched_pages();
  // The records of KIND taken and not released.
  std::size_t live(record_kind kind) const { return slots_[static_cast<std::size_t>(kind)].live; }

  // The release rule for lists whose nodes are records of KIND, and its number
  // in the pages of list headers, which begin with the rules in kind order.
  ll_owner* rule(record_kind kind) { return &rules_[static_cast<std::size_t>(kind)]; }
  static uint32_t rule_number(record_kind kind) { return static_cast<uint32_t>(kind) + 1; }
  // The pool whose rule RULE is (RULE must come from rule()).
  static record_pool& of(ll_owner* rule);

 private:
  struct kind_rule : ll_owner {
    record_pool* pool;
    record_kind kind;
  };
  struct block {
    std::byte* begin;
    std::size_t size;
  };
  // Blocks double from 64 KiB, so this many cover any address space; a fixed
  // table, so that growing never allocates anything but the block itself.
  static constexpr std::size_t kMaxBlocks = 48;
  struct kind_slots {
    block blocks[kMaxBlocks]{};  // in the order mapped; the last one is being filled
    std::size_t count = 0;       // blocks mapped
    std::byte* next = nullptr;   // the first fresh slot of the last block
    std::byte* end = nullptr;    // behind the last block
    void* released = nullptr;    // released slots, each holding the next one
    std::size_t live = 0;        // slots taken and not released
  };

  std::byte* fresh(std::size_t kind, std::size_t& count);
  bool grow(std::size_t kind);
  bool map_first_blocks();
  static void release_node(ll_owner* owner, lnode_t* node);

  kind_rule rules_[kRecordKinds];
  kind_slots slots_[kRecordKinds];
  // The first block of every kind lies in one mapping, made when the first
  // record is asked for and returned whole: a small object costs one call to
  // map its blocks and one to return them, not two per kind.
  std::byte* first_map_ = nullptr;
  std::size_t first_map_size_ = 0;
  std::byte* first_blocks_ = nullptr;  // the first kind's first block, in that mapping
};

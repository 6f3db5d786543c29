#pragma once
// Intrusive doubly linked lists. Every listed record derives from lnode_t, so a
// record pointer and its node pointer convert with ll_entry. The library never
// allocates nodes; only ll_new allocates (a header). Nodes are released with
// free() unless the list names its owner's release rule.
#include <cstddef>
#include <cstdint>

struct lnode_t {
  lnode_t* prev;
  lnode_t* next;
};

// The release rule of a list whose nodes are not plain heap blocks: RELEASE
// gives one node, already out of any list, back to whoever made it.
struct ll_owner {
  void (*release)(ll_owner* owner, lnode_t* node);
};

// A header that names a rule lies in a page of its owner's: kLlPageSize bytes
// aligned to their size, beginning with the owner's rules. The header keeps
// only the rule's number there, so it is no larger than a header without one.
inline constexpr std::size_t kLlPageSize = std::size_t{1} << 16;
inline constexpr std::size_t kLlPageRules = 4;
struct ll_page {
  ll_owner* rules[kLlPageRules];
};

struct llist_t {
  lnode_t* head;
  lnode_t* tail;
  int32_t count;
  uint32_t rule;  // how the nodes are released: 0 free(), else rules[rule - 1] of its page
};

// The release rule LLP names, or null when its nodes are released with free().
inline ll_owner* ll_rule(const llist_t* llp) {
  if (llp->rule == 0) {
    return nullptr;
  }
  const auto page = reinterpret_cast<std::uintptr_t>(llp) & ~(kLlPageSize - 1);
  return reinterpret_cast<const ll_page*>(page)->rules[llp->rule - 1];
}

// The record that begins with node N (N must be the node of a T).
template <class T>
T* ll_entry(lnode_t* n) {
  return static_cast<T*>(n);
}
template <class T>
const T* ll_entry(const lnode_t* n) {
  return static_cast<const T*>(n);
}

// New empty header (a heap block; the owner frees it with free()). Fatal: "pnew_list != NULL".
llist_t* ll_new();
// The same header made in SLOT, room for one header that its owner set aside
// (null when none was left), so that a header that cannot be had fails alike
// wherever it comes from. Fatal: "pnew_list != NULL".
llist_t* ll_new_at(void* slot);
// Empties the header without touching nodes; it names no rule. Fatal: "plist != NULL".
void ll_init(llist_t* plist);
// Nulls both links; returns 1. Fatal: "lnp != NULL".
int ll_node_reset(lnode_t* lnp);
// Insert LNP (in no list) at the front / back; return 1. Fatal: "llp != NULL", "lnp != NULL".
int ll_prepend(llist_t* llp, lnode_t* lnp);
int ll_append(llist_t* llp, lnode_t* lnp);
// Insert LNP_NEW after / before LNP_OLD; 0 and no change when LNP_OLD is not in LLP.
// Fatal: "llp != NULL", "lnp_old != NULL", "lnp_new != NULL".
int ll_insert_after(llist_t* llp, lnode_t* lnp_new, lnode_t* lnp_old);
int ll_insert_before(llist_t* llp, lnode_t* lnp_new, lnode_t* lnp_old);
// Unlinks LNP (a node of LLP) in O(1) and nulls its links; the node stays
// allocated. A walk that removes nodes must take `next` before the removal.
// Fatal: "llp != NULL", "lnp != NULL".
void ll_remove(llist_t* llp, lnode_t* lnp);
// Releases every node by the list's rule (free() without one); the header stays, empty.
void ll_free_nodes(llist_t* llp);
// Releases LNP, a node taken out of LLP, by LLP's rule.
void ll_release_node(llist_t* llp, lnode_t* lnp);
// The node at 1-based POSITION, or null outside 1..count. Fatal: "llp != NULL".
lnode_t* ll_nth(llist_t* llp, int32_t position);
// 1 when LNP is one of LP's nodes, else 0. Fatal: "lp != NULL".
int ll_contains(const llist_t* lp, const lnode_t* lnp);
// Moves all of SECOND's nodes behind FIRST's; returns FIRST's new count.
int32_t ll_concat(llist_t* first, llist_t* second);
// Reverses the order of the nodes.
void ll_reverse(llist_t* llp);
// Stores and returns the number of nodes reachable from head. Fatal: "lp != NULL".
int32_t ll_recount(llist_t* lp);

/*
 * Keeps doubly linked lists whose links sit inside the records themselves, so adding or removing a
 * node allocates nothing. An empty list has a null head and tail; otherwise the head's prev and
 * the tail's next are null, which the walks and the end tests rely on. Inserts reset the new
 * node's links before joining it in, and count is changed along with the links. Nodes are released
 * through the list's rule where it has one, else with free().
 */
#include "meshmend/llist.h"

#include <cstdlib>
#include <new>

#include "meshmend/fatal.h"

namespace {
constexpr const char* kModule = "llist";

// Links LNP (links already reset) behind the current tail.
void link_at_tail(llist_t* llp, lnode_t* lnp) {
  if (llp->tail == nullptr) {
    llp->head = lnp;
    llp->tail = lnp;
  } else {
    lnp->prev = llp->tail;
    llp->tail->next = lnp;
    llp->tail = lnp;
  }
}

// Links LNP (links already reset) in front of the current head.
void link_at_head(llist_t* llp, lnode_t* lnp) {
  if (llp->head == nullptr) {
    llp->tail = lnp;
  } else {
    lnp->next = llp->head;
    llp->head->prev = lnp;
  }
  llp->head = lnp;
}
}  // namespace

llist_t* ll_new() {
  // malloc, not calloc: ll_init sets every field, and calloc costs more.
  return ll_new_at(std::malloc(sizeof(llist_t)));
}

llist_t* ll_new_at(void* slot) {
  FATAL_CHECK(slot != nullptr, "pnew_list != NULL", kModule);
  auto* pnew_list = ::new (slot) llist_t;
  ll_init(pnew_list);
  return pnew_list;
}

void ll_init(llist_t* plist) {
  FATAL_CHECK(plist != nullptr, "plist != NULL", kModule);
  plist->head = nullptr;
  plist->tail = nullptr;
  plist->count = 0;
  plist->rule = 0;
}

int ll_node_reset(lnode_t* lnp) {
  FATAL_CHECK(lnp != nullptr, "lnp != NULL", kModule);
  lnp->prev = nullptr;
  lnp->next = nullptr;
  return 1;
}

int ll_prepend(llist_t* llp, lnode_t* lnp) {
  FATAL_CHECK(llp != nullptr, "llp != NULL", kModule);
  FATAL_CHECK(lnp != nullptr, "lnp != NULL", kModule);
  ll_node_reset(lnp);
  link_at_head(llp, lnp);
  llp->count++;
  return 1;
}

int ll_append(llist_t* llp, lnode_t* lnp) {
  FATAL_CHECK(llp != nullptr, "llp != NULL", kModule);
  FATAL_CHECK(lnp != nullptr, "lnp != NULL", kModule);
  ll_node_reset(lnp);
  link_at_tail(llp, lnp);
  llp->count++;
  return 1;
}

int ll_insert_after(llist_t* llp, lnode_t* lnp_new, lnode_t* lnp_old) {
  FATAL_CHECK(llp != nullptr, "llp != NULL", kModule);
  FATAL_CHECK(lnp_old != nullptr, "lnp_old != NULL", kModule);
  FATAL_CHECK(lnp_new != nullptr, "lnp_new != NULL", kModule);
  // Walks the list, so an insert takes time in proportion to its length. When LNP_OLD is not
  // found, the list and the links of LNP_NEW stay unchanged.
  if (ll_contains(llp, lnp_old) == 0) {
    return 0;
  }
  ll_node_reset(lnp_new);
  if (lnp_old->next == nullptr) {
    link_at_tail(llp, lnp_new);
  } else {
    lnp_new->prev = lnp_old;
    lnp_new->next = lnp_old->next;
    // Goes through lnp_old->next to reach the following node, so that link is overwritten last.
    lnp_old->next->prev = lnp_new;
    lnp_old->next = lnp_new;
  }
  llp->count++;
  return 1;
}

int ll_insert_before(llist_t* llp, lnode_t* lnp_new, lnode_t* lnp_old) {
  FATAL_CHECK(llp != nullptr, "llp != NULL", kModule);
  FATAL_CHECK(lnp_old != nullptr, "lnp_old != NULL", kModule);
  FATAL_CHECK(lnp_new != nullptr, "lnp_new != NULL", kModule);
  if (ll_contains(llp, lnp_old) == 0) {
    return 0;
  }
  ll_node_reset(lnp_new);
  if (lnp_old->prev == nullptr) {
    link_at_head(llp, lnp_new);
  } else {
    lnp_new->prev = lnp_old->prev;
    lnp_new->next = lnp_old;
    lnp_old->prev->next = lnp_new;
    lnp_old->prev = lnp_new;
  }
  llp->count++;
  return 1;
}

// Unlinks LNP without releasing it; that is left to the caller. LNP must be in this list:
// membership is not checked, and the middle case follows both neighbours.
void ll_remove(llist_t* llp, lnode_t* lnp) {
  FATAL_CHECK(llp != nullptr, "llp != NULL", kModule);
  FATAL_CHECK(lnp != nullptr, "lnp != NULL", kModule);
  if (lnp == llp->head) {
    llp->head = lnp->next;
    if (llp->head != nullptr) {
      llp->head->prev = nullptr;
    }
    if (lnp == llp->tail) {
      // LNP was the only node: its prev is null, so the tail becomes null like the head.
      llp->tail = lnp->prev;
      if (llp->tail != nullptr) {
        llp->tail->next = nullptr;
      }
    }
  } else if (lnp == llp->tail) {
    llp->tail = lnp->prev;
    if (llp->tail != nullptr) {
      llp->tail->next = nullptr;
    }
  } else {
    lnp->prev->next = lnp->next;
    lnp->next->prev = lnp->prev;
  }
  ll_node_reset(lnp);
  llp->count--;
}

void ll_free_nodes(llist_t* llp) {
  lnode_t* node = llp->head;
  while (node != nullptr) {
    // Read before the release, after which the node's memory may be gone.
    lnode_t* next = node->next;
    ll_release_node(llp, node);
    node = next;
  }
  llp->head = nullptr;
  llp->tail = nullptr;
  llp->count = 0;
}

void ll_release_node(llist_t* llp, lnode_t* lnp) {
  if (ll_owner* rule = ll_rule(llp)) {
    rule->release(rule, lnp);
  } else {
    // Frees the whole record, because the node lies at its start; the block must have come from
    // malloc or calloc.
    std::free(lnp);
  }
}

// Positions start at 1: in a list of three, 1 gives the head, 3 the tail, and 0 or 4 null.
lnode_t* ll_nth(llist_t* llp, int32_t position) {
  FATAL_CHECK(llp != nullptr, "llp != NULL", kModule);
  if (position < 1 || position > llp->count) {
    return nullptr;
  }
  lnode_t* node = llp->head;
  for (int32_t i = 1; node != nullptr && i < position; ++i) {
    node = node->next;
  }
  return node;
}

int ll_contains(const llist_t* lp, const lnode_t* lnp) {
  FATAL_CHECK(lp != nullptr, "lp != NULL", kModule);
  for (const lnode_t* node = lp->head; node != nullptr; node = node->next) {
    if (node == lnp) {
      return 1;
    }
  }
  return 0;
}

// Moves the nodes over without copying: lists of 3 and 2 become one of 5 and an empty one. The
// moved nodes are from then on released by the rule of FIRST.
int32_t ll_concat(llist_t* first, llist_t* second) {
  if (second->head != nullptr) {
    if (first->head != nullptr) {
      first->tail->next = second->head;
      second->head->prev = first->tail;
    } else {
      first->head = second->head;
    }
    first->tail = second->tail;
  }
  first->count += second->count;
  second->head = nullptr;
  second->tail = nullptr;
  second->count = 0;
  return first->count;
}

void ll_reverse(llist_t* llp) {
  lnode_t* node = llp->head;
  while (node != nullptr) {
    lnode_t* next = node->next;
    // Swaps the two links. The walk goes on through the saved NEXT, since node->next now points
    // back.
    node->next = node->prev;
    node->prev = next;
    node = next;
  }
  lnode_t* old_head = llp->head;
  llp->head = llp->tail;
  llp->tail = old_head;
}

// Follows next from the head and stores the result, whatever count said before.
int32_t ll_recount(llist_t* lp) {
  FATAL_CHECK(lp != nullptr, "lp != NULL", kModule);
  int32_t n = 0;
  for (const lnode_t* node = lp->head; node != nullptr; node = node->next) {
    ++n;
  }
  lp->count = n;
  return n;
}

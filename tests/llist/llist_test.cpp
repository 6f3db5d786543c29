/*
 * Tests a doubly linked list whose links are the base part of each record, by building small lists
 * of tagged items and comparing the tags after each operation. The fixture makes a new header for
 * each test and cleans up at the end: linked nodes are freed through the list, items kept outside
 * it through a separate vector. The table tests run their rows on that one list and pass the
 * result to tags_checked, which walks the links both ways and compares the count. The death test
 * passes null arguments and checks the failure text and exit status.
 */
#include "meshmend/llist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A listable record for the tests: links first, then a tag.
struct item_t : lnode_t {
  int tag;
};

// calloc leaves both links null and gives memory that plain free can release. The caller must put
// the item in a list or in loose_items, or free it itself.
item_t* make_item(int tag) {
  auto* item = static_cast<item_t*>(std::calloc(1, sizeof(item_t)));
  item->tag = tag;
  return item;
}

// Checks every structural rule of a list and returns its tags, front to back.
std::vector<int> tags_checked(const llist_t* l) {
  std::vector<int> forward;
  const lnode_t* prev = nullptr;
  for (const lnode_t* n = l->head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    forward.push_back(ll_entry<item_t>(n)->tag);
    prev = n;
  }
  // After the walk prev is the last node reached, or null if there was none, so this holds for
  // filled and empty lists alike.
  EXPECT_EQ(l->tail, prev);
  std::vector<int> backward;
  for (const lnode_t* n = l->tail; n != nullptr; n = n->prev) {
    // This walk starts at the tail, so each tag goes in at the front to match the order of
    // forward: tags 1, 2, 3 build up as {3}, {2, 3}, {1, 2, 3}.
    backward.insert(backward.begin(), ll_entry<item_t>(n)->tag);
  }
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(l->count, static_cast<int32_t>(forward.size()));
  if (l->head == nullptr) {
    EXPECT_EQ(l->tail, nullptr);
  }
  return forward;
}

// When a test ends, an item may be in the list or in loose_items but not in both, or TearDown
// would free it twice.
class LlistTest : public ::testing::Test {
 protected:
  void SetUp() override { list = ll_new(); }
  void TearDown() override {
    // The nodes must go first, as they are reached through the header freed on the next line.
    ll_free_nodes(list);
    std::free(list);
    for (item_t* loose : loose_items) {
      std::free(loose);
    }
  }
  // Appends items with the given tags and returns them.
  std::vector<item_t*> fill(std::initializer_list<int> tags) {
    // New items go after whatever the list already holds. The list still owns them, so the
    // returned pointers are dead once ll_free_nodes has run.
    std::vector<item_t*> items;
    for (int t : tags) {
      items.push_back(make_item(t));
      ll_append(list, items.back());
    }
    return items;
  }
  item_t* loose(int tag) {
    loose_items.push_back(make_item(tag));
    return loose_items.back();
  }
  llist_t* list = nullptr;
  std::vector<item_t*> loose_items;
};

TEST_F(LlistTest, NewHeaderIsEmpty) {
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->count, 0);
}

// The steps work on one growing list, so their order matters: each expected value is the previous
// one with a tag added at the back or the front.
TEST_F(LlistTest, AppendAndPrepend) {
  struct step {
    bool append;
    int tag;
    std::vector<int> expected;
  };
  const step steps[] = {
      {true, 1, {1}},
      {true, 2, {1, 2}},
      {false, 0, {0, 1, 2}},
      {false, -1, {-1, 0, 1, 2}},
      {true, 3, {-1, 0, 1, 2, 3}},
  };
  for (const step& s : steps) {
    item_t* item = make_item(s.tag);
    item->prev = item;  // stale links are overwritten by the insertion
    item->next = item;
    EXPECT_EQ(s.append ? ll_append(list, item) : ll_prepend(list, item), 1);
    EXPECT_EQ(tags_checked(list), s.expected);
  }
}

TEST_F(LlistTest, PrependToEmptyMakesHeadAndTail) {
  item_t* item = make_item(7);
  ll_prepend(list, item);
  EXPECT_EQ(list->head, item);
  EXPECT_EQ(list->tail, item);
  EXPECT_EQ(item->prev, nullptr);
  EXPECT_EQ(item->next, nullptr);
  EXPECT_EQ(list->count, 1);
}

TEST_F(LlistTest, RelativeInsertions) {
  struct row {
    const char* name;
    bool after;
    int old_pos;  // index into the filled items
    std::vector<int> expected;
  };
  const row rows[] = {
      {"after first", true, 0, {1, 9, 2, 3}},
      {"after last becomes tail", true, 2, {1, 2, 3, 9}},
      {"before first becomes head", false, 0, {9, 1, 2, 3}},
      {"before inner", false, 2, {1, 2, 9, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Drops the nodes of the previous row, so that each row starts from 1, 2, 3 alone.
    ll_free_nodes(list);
    std::vector<item_t*> items = fill({1, 2, 3});
    item_t* added = make_item(9);
    // old_pos counts from 0, so in the row "before inner" position 2 is the item tagged 3, and 9
    // lands between 2 and 3.
    lnode_t* old = items[static_cast<std::size_t>(r.old_pos)];
    EXPECT_EQ(r.after ? ll_insert_after(list, added, old) : ll_insert_before(list, added, old), 1);
    EXPECT_EQ(tags_checked(list), r.expected);
  }
  EXPECT_EQ(ll_entry<item_t>(list->head)->tag, 1);
}

// Both insertions must notice that the reference node is not in this list and return 0 before they
// write to a link.
TEST_F(LlistTest, RelativeInsertionNextToForeignNodeChangesNothing) {
  fill({1, 2});
  item_t* stranger = loose(5);
  item_t* added = loose(9);
  added->prev = stranger;  // marks that the node's links stay untouched
  EXPECT_EQ(ll_insert_after(list, added, stranger), 0);
  EXPECT_EQ(ll_insert_before(list, added, stranger), 0);
  EXPECT_EQ(added->prev, stranger);
  EXPECT_EQ(tags_checked(list), (std::vector<int>{1, 2}));
}

TEST_F(LlistTest, Remove) {
  struct row {
    const char* name;
    std::vector<int> removed;  // positions in the original fill, in removal order
    std::vector<int> expected;
  };
  const row rows[] = {
      {"first", {0}, {2, 3}},
      {"last", {2}, {1, 2}},
      {"inner", {1}, {1, 3}},
      {"all from the front", {0, 1, 2}, {}},
      {"all from the back", {2, 1, 0}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ll_free_nodes(list);
    std::vector<item_t*> items = fill({1, 2, 3});
    for (int pos : r.removed) {
      // Positions refer to the original fill, not to the shrinking list, so {0, 1, 2} removes tags
      // 1, 2 and 3 in turn.
      item_t* item = items[static_cast<std::size_t>(pos)];
      ll_remove(list, item);
      EXPECT_EQ(item->prev, nullptr);
      EXPECT_EQ(item->next, nullptr);
      // Removal only unlinks. The item is no longer reachable from the list, so the test has to
      // free it here.
      std::free(item);
    }
    EXPECT_EQ(tags_checked(list), r.expected);
  }
}

TEST_F(LlistTest, RemoveOnlyNodeLeavesItAllocated) {
  item_t* item = make_item(1);
  ll_append(list, item);
  ll_remove(list, item);
  tags_checked(list);
  EXPECT_EQ(list->count, 0);
  item->tag = 2;  // still a valid record
  ll_append(list, item);
  EXPECT_EQ(tags_checked(list), (std::vector<int>{2}));
}

TEST_F(LlistTest, NthAndContains) {
  std::vector<item_t*> items = fill({1, 2, 3});
  const struct {
    int32_t position;
    // Positions count from 1: position 1 is items[0] and 3 is items[2], while 0, -1 and 4 lie
    // outside a list of three and give null.
    lnode_t* expected;
  } rows[] = {{0, nullptr}, {-1, nullptr}, {4, nullptr}, {1, items[0]}, {3, items[2]}};
  for (const auto& r : rows) {
    EXPECT_EQ(ll_nth(list, r.position), r.expected) << r.position;
  }
  EXPECT_EQ(ll_contains(list, items[1]), 1);
  EXPECT_EQ(ll_contains(list, nullptr), 0);
  EXPECT_EQ(ll_contains(list, loose(4)), 0);
  list->count = 5;  // a count larger than the list: the walk runs out
  EXPECT_EQ(ll_nth(list, 5), nullptr);
  // The recount follows the links instead of trusting the stored count of 5, so it finds the three
  // real nodes.
  EXPECT_EQ(ll_recount(list), 3);
}

TEST_F(LlistTest, Concat) {
  struct row {
    const char* name;
    std::vector<int> first;
    std::vector<int> second;
  };
  const row rows[] = {
      {"both filled", {1, 2}, {3, 4}},
      {"empty first", {}, {3, 4}},
      {"empty second", {1, 2}, {}},
      {"both empty", {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ll_free_nodes(list);
    for (int t : r.first) {
      ll_append(list, make_item(t));
    }
    llist_t* other = ll_new();
    for (int t : r.second) {
      ll_append(other, make_item(t));
    }
    std::vector<int> joined = r.first;
    joined.insert(joined.end(), r.second.begin(), r.second.end());
    EXPECT_EQ(ll_concat(list, other), static_cast<int32_t>(joined.size()));
    EXPECT_EQ(tags_checked(list), joined);
    // The nodes now belong to the first list and the second header must be empty. That header
    // stays allocated, so it is freed here without its nodes.
    EXPECT_EQ(tags_checked(other), std::vector<int>{});
    std::free(other);
  }
}

TEST_F(LlistTest, Reverse) {
  ll_reverse(list);
  EXPECT_EQ(tags_checked(list), std::vector<int>{});
  fill({1});
  ll_reverse(list);
  EXPECT_EQ(tags_checked(list), std::vector<int>{1});
  // The list still holds 1, so this makes 1, 2, 3 and the reversal gives 3, 2, 1.
  fill({2, 3});
  ll_reverse(list);
  EXPECT_EQ(tags_checked(list), (std::vector<int>{3, 2, 1}));
}

TEST_F(LlistTest, RecountAfterLinksChangedByHand) {
  std::vector<item_t*> items = fill({1, 2, 3});
  items[0]->next = items[2];  // drop the middle node by hand
  items[2]->prev = items[0];
  // The list can no longer reach this node, so TearDown must free it as a loose item.
  loose_items.push_back(items[1]);
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(ll_recount(list), 2);
  // tags_checked compares the count field too, so this also shows that ll_recount stored the 2 it
  // returned.
  EXPECT_EQ(tags_checked(list), (std::vector<int>{1, 3}));
}

TEST_F(LlistTest, InitAndFreeNodesClearTheHeader) {
  fill({1, 2});
  ll_free_nodes(list);
  tags_checked(list);
  ll_free_nodes(list);  // empty list: only clears
  EXPECT_EQ(list->count, 0);
  // The header starts with a head that points at no real node, so ll_init must overwrite the
  // fields without following or freeing anything.
  llist_t header{reinterpret_cast<lnode_t*>(&header), nullptr, 9, 3};
  ll_init(&header);
  EXPECT_EQ(header.head, nullptr);
  EXPECT_EQ(header.count, 0);
  EXPECT_EQ(header.rule, 0U);
  EXPECT_EQ(ll_rule(&header), nullptr);
}

// The assertions fire in the documented order with the module name.
TEST(LlistDeathTest, AssertionsNameTheirArgument) {
  // A zeroed node and header are enough, since each call has to stop at its argument check. The
  // lnp_old row passes null for both nodes, which shows that the old node is checked before the
  // new one.
  item_t node{};
  llist_t header{};
  const struct {
    const char* text;
    void (*call)(llist_t*, item_t*);
  } rows[] = {
      {"llp != NULL", [](llist_t*, item_t* n) { ll_append(nullptr, n); }},
      {"lnp != NULL", [](llist_t* l, item_t*) { ll_prepend(l, nullptr); }},
      {"lnp_old != NULL", [](llist_t* l, item_t*) { ll_insert_after(l, nullptr, nullptr); }},
      {"lnp_new != NULL", [](llist_t* l, item_t* n) { ll_insert_before(l, nullptr, n); }},
      {"lp != NULL", [](llist_t*, item_t*) { ll_recount(nullptr); }},
      {"plist != NULL", [](llist_t*, item_t*) { ll_init(nullptr); }},
  };
  for (const auto& r : rows) {
    // Each call runs in a child process, so its exit with status 3 does not stop the loop. The
    // pattern is anchored at both ends to reject extra output, but accepts any line number.
    EXPECT_EXIT(r.call(&header, &node), ::testing::ExitedWithCode(3),
                std::string("^Assertion failed: ") + r.text +
                    ", file llist, line [0-9]+\nAbnormal program termination\n$");
  }
}

}  // namespace

#include "llist/llist.h"

#include <gtest/gtest.h>

TEST(LlistSmoke, NewIsEmpty) {
  llist_t* l = ll_new();
  EXPECT_EQ(l->count, 0);
  free(l);
}

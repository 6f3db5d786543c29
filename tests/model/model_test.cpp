/*
 * Pins down how the object model creates, links, numbers and releases its records. The tests build
 * an object held by object_ptr, fill it through the constructors, add_point and ll_append, and
 * read the result back by following the list links. A record made without an owner is a heap
 * record, while one made for an object comes from that object's pool; both must start with the
 * same values. Numbers and counts are stored, not derived on reading, so removing records by hand
 * can leave them stale until renumber runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "meshmend/newfree.h"
#include "model/mkarray.h"
#include "model/pool.h"
#include "model/renumber.h"

namespace {

// Walks the links and reads each stored number, so gaps and repeats show up and a wrong count does
// not affect the result.
std::vector<int32_t> numbers(const object_t& op) {
  std::vector<int32_t> out;
  for (lnode_t* n = op.points->head; n != nullptr; n = n->next) {
    out.push_back(ll_entry<point_t>(n)->index);
  }
  return out;
}

// Positions count from 1 in list order and have nothing to do with the stored index.
point_t* nth_point(const object_t& op, int32_t position) {
  return ll_entry<point_t>(ll_nth(op.points, position));
}

void expect_new_point(const point_t* pt) {
  EXPECT_EQ(pt->prev, nullptr);
  EXPECT_EQ(pt->next, nullptr);
  EXPECT_EQ(pt->index, 0);
  EXPECT_EQ(pt->x, 0.0F);
  EXPECT_EQ(pt->y, 0.0F);
  EXPECT_EQ(pt->z, 0.0F);
  EXPECT_EQ(pt->w, 1.0F);
}

void expect_new_vertex(const vertex_t* vtx) {
  EXPECT_EQ(vtx->prev, nullptr);
  EXPECT_EQ(vtx->next, nullptr);
  EXPECT_EQ(vtx->pt, nullptr);
}

void expect_new_poly(const poly_t* poly) {
  EXPECT_EQ(poly->prev, nullptr);
  EXPECT_EQ(poly->next, nullptr);
  EXPECT_EQ(poly->flag, 1);
  EXPECT_EQ(poly->code, 0U);
  EXPECT_EQ(poly->aux, nullptr);
  EXPECT_EQ(poly->reserved, 0U);
  // A failure here leaves only this helper, before the null list is read; the calling test runs
  // on.
  ASSERT_NE(poly->vtx, nullptr);
  EXPECT_EQ(poly->vtx->count, 0);
  EXPECT_EQ(poly->vtx->head, nullptr);
  EXPECT_EQ(poly->vtx->tail, nullptr);
}

TEST(ModelTest, ConstructorsLeaveTheirCreationValues) {
  point_t* pt = new_point();
  expect_new_point(pt);
  std::free(pt);

  vertex_t* vtx = new_vertex();
  expect_new_vertex(vtx);
  std::free(vtx);

  poly_t* poly = new_poly();
  expect_new_poly(poly);
  EXPECT_EQ(ll_rule(poly->vtx), nullptr);  // heap corners: free()
  free_poly(poly);

  object_t* op = new_object();
  EXPECT_EQ(op->name, nullptr);
  EXPECT_EQ(op->attrib, nullptr);
  EXPECT_EQ(op->points->count, 0);
  EXPECT_EQ(op->polys->count, 0);
  ASSERT_NE(op->pool, nullptr);
  // The object's list headers come from its own pool, and the point list carries the rule for
  // releasing pooled points.
  EXPECT_TRUE(op->pool->owns(record_kind::list, op->points));
  EXPECT_EQ(ll_rule(op->points), op->pool->rule(record_kind::point));
  free_object(op);
}

TEST(ModelTest, ConstructorsForAnOwnerLeaveTheSameValuesInItsPool) {
  object_ptr op(new_object());
  const record_pool& pool = *op->pool;
  point_t* pt = new_point(op.get());
  EXPECT_TRUE(pool.owns(record_kind::point, pt));
  // This check must come before add_point, which numbers the point and links it into the list.
  expect_new_point(pt);
  add_point(op.get(), pt);

  poly_t* poly = new_poly(op.get());
  EXPECT_TRUE(pool.owns(record_kind::poly, poly));
  expect_new_poly(poly);
  EXPECT_TRUE(pool.owns(record_kind::list, poly->vtx));
  EXPECT_EQ(ll_rule(poly->vtx), op->pool->rule(record_kind::vertex));

  vertex_t* v = new_vertex(op.get());
  EXPECT_TRUE(pool.owns(record_kind::vertex, v));
  expect_new_vertex(v);
  v->pt = pt;
  ll_append(poly->vtx, v);
  ll_append(op->polys, poly);
  // A record of one kind is not taken for another's.
  EXPECT_FALSE(pool.owns(record_kind::vertex, pt));
  EXPECT_FALSE(pool.owns(record_kind::point, poly));
}

TEST(ModelTest, AddPointNumbersInOrder) {
  object_ptr op(new_object());
  for (int32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(add_point(op.get(), new_point()), i);
  }
  EXPECT_EQ(numbers(*op), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(ModelTest, RemovedPointLeavesGapUntilRenumber) {
  object_ptr op(new_object());
  for (int i = 0; i < 4; ++i) {
    add_point(op.get(), new_point());
  }
  point_t* inner = nth_point(*op, 2);
  // ll_remove only unlinks: the heap point still belongs to the test, which has to free it. The
  // list then holds three points, so the next add_point returns 4 although a 4 is already there,
  // and the numbers run 1, 3, 4, 4 until renumber.
  ll_remove(op->points, inner);
  std::free(inner);
  EXPECT_EQ(numbers(*op), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(add_point(op.get(), new_point()), 4);  // the new count, not the next free number
  renumber(op.get());
  EXPECT_EQ(numbers(*op), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(ModelTest, RenumberRecountsPolygonsAndVertexLists) {
  object_ptr op(new_object());
  renumber(op.get());
  EXPECT_EQ(op->points->count, 0);
  EXPECT_EQ(op->polys->count, 0);

  add_point(op.get(), new_point());
  poly_t* poly = new_poly();
  for (int i = 0; i < 3; ++i) {
    vertex_t* v = new_vertex();
    // All three corners share one point, so the count of 3 expected below is one of vertices, not
    // of distinct points.
    v->pt = nth_point(*op, 1);
    ll_append(poly->vtx, v);
  }
  ll_append(op->polys, poly);
  // Plants wrong counts, 7 for three vertices and 2 for one polygon; renumber has to find the true
  // ones by walking the lists.
  poly->vtx->count = 7;
  op->polys->count = 2;
  renumber(op.get());
  EXPECT_EQ(poly->vtx->count, 3);
  EXPECT_EQ(op->polys->count, 1);
}

TEST(ModelTest, PointArrayFollowsListOrder) {
  object_ptr op(new_object());
  // Slot 0 is null even for an empty object, since points start at slot 1; the caller frees the
  // array.
  point_t** empty = mk_point_array(op.get());
  EXPECT_EQ(empty[0], nullptr);
  std::free(empty);

  for (int i = 0; i < 3; ++i) {
    add_point(op.get(), new_point());
  }
  nth_point(*op, 1)->index = 30;  // slots follow the list, not the numbers
  point_t** parray = mk_point_array(op.get());
  EXPECT_EQ(parray[0], nullptr);
  for (int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(parray[i], nth_point(*op, i));
  }
  std::free(parray);
}

TEST(ModelTest, FreeAcceptsNullAndKeepsUsedPoints) {
  free_poly(nullptr);
  free_object(nullptr);
  object_ptr op(new_object());
  add_point(op.get(), new_point());
  poly_t* poly = new_poly();
  vertex_t* v = new_vertex();
  v->pt = nth_point(*op, 1);
  ll_append(poly->vtx, v);
  poly->aux = std::malloc(16);
  free_poly(poly);  // releases vertex, header and aux; the point stays
  EXPECT_EQ(op->points->count, 1);
  // Writing to the point touches its memory, so a sanitizer build would report it had free_poly
  // released the point too.
  nth_point(*op, 1)->x = 2.0F;
}

TEST(ModelTest, SetNameAndAttribCopy) {
  object_ptr op(new_object());
  char text[] = "cube";
  set_name(op.get(), text);
  text[0] = 'X';
  EXPECT_STREQ(op->name, "cube");
  // The argument is the stored text itself, so the copy must be made before the old text is
  // released.
  set_name(op.get(), op->name);  // its own current text
  EXPECT_STREQ(op->name, "cube");
  set_attrib(op.get(), "shiny");
  EXPECT_STREQ(op->attrib, "shiny");
}

TEST(ModelDeathTest, AssertionsAreBareWords) {
  object_ptr op(new_object());
  // The statement runs in a child process, so its exit with status 3 does not end the test
  // program. The line number is matched by a pattern, which lets the checked module change freely.
  EXPECT_EXIT(set_name(nullptr, "a"), ::testing::ExitedWithCode(3),
              "^Assertion failed: op, file newfree, line [0-9]+\nAbnormal program termination\n$");
  EXPECT_EXIT(set_name(op.get(), nullptr), ::testing::ExitedWithCode(3),
              "^Assertion failed: name, file newfree, line [0-9]+\n");
  EXPECT_EXIT(set_attrib(op.get(), nullptr), ::testing::ExitedWithCode(3),
              "^Assertion failed: attrib, file newfree, line [0-9]+\n");
}

}  // namespace

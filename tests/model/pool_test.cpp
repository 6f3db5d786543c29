#include "model/pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "meshmend/newfree.h"
#include "meshmend/rw_plg.h"
#include "model/bulk.h"
#include "support/sanitizers.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(PoolTest, ReleasedSlotsServeTheNextRecordOfTheirKind) {
  object_ptr op(new_object());
  point_t* pt = new_point(op.get());
  ll_release_node(op->points, pt);
  EXPECT_EQ(new_point(op.get()), pt);  // left out of every list: it goes with the pool

  poly_t* poly = new_poly(op.get());
  llist_t* header = poly->vtx;
  std::vector<vertex_t*> corners;
  for (int k = 0; k < 3; ++k) {
    corners.push_back(new_vertex(op.get()));
    ll_append(poly->vtx, corners.back());
  }
  free_poly(poly);
  // The last slot released is the first one handed out again.
  poly_t* again = new_poly(op.get());
  EXPECT_EQ(again->vtx, header);
  EXPECT_EQ(again, poly);
  EXPECT_EQ(again->vtx->count, 0);
  for (int k = 2; k >= 0; --k) {
    vertex_t* v = new_vertex(op.get());
    EXPECT_EQ(v, corners[static_cast<std::size_t>(k)]);
    EXPECT_EQ(v->pt, nullptr);
    ll_append(again->vtx, v);
  }
  ll_append(op->polys, again);
}

// Heap records may sit in a pooled object's lists: its release frees them
// (LeakSanitizer and AddressSanitizer check this in the sanitizer build).
TEST(PoolTest, HeapRecordsInPooledListsAreFreedWithTheirObject) {
  object_ptr op(new_object());
  point_t* heap_point = new_point();
  point_t* pool_point = new_point(op.get());
  add_point(op.get(), heap_point);
  add_point(op.get(), pool_point);
  point_t* removed = new_point();
  add_point(op.get(), removed);
  ll_remove(op->points, removed);
  ll_release_node(op->points, removed);  // a heap record: free()
  EXPECT_EQ(op->points->count, 2);

  poly_t* heap_poly = new_poly();
  vertex_t* heap_corner = new_vertex();
  heap_corner->pt = pool_point;
  ll_append(heap_poly->vtx, heap_corner);
  ll_append(op->polys, heap_poly);

  poly_t* pool_poly = new_poly(op.get());
  pool_poly->aux = std::malloc(16);
  for (vertex_t* v : {new_vertex(op.get()), new_vertex(), new_vertex(op.get())}) {
    v->pt = heap_point;
    ll_append(pool_poly->vtx, v);
  }
  ll_append(op->polys, pool_poly);

  poly_t* dropped = new_poly(op.get());
  ll_append(dropped->vtx, new_vertex());
  ll_append(dropped->vtx, new_vertex(op.get()));
  free_poly(dropped);
}

TEST(PoolTest, BlocksGrowWithTheRecordsMadeAndKeepEveryRecordApart) {
  object_ptr op(new_object());
  constexpr int kPoints = 300000;  // several blocks, each twice the last
  std::vector<point_t*> made;
  for (int i = 0; i < kPoints; ++i) {
    point_t* pt = new_point(op.get());
    pt->x = static_cast<float>(i);
    made.push_back(pt);
    add_point(op.get(), pt);
  }
  for (int i = 0; i < kPoints; ++i) {
    ASSERT_TRUE(op->pool->owns(record_kind::point, made[static_cast<std::size_t>(i)]));
    ASSERT_EQ(made[static_cast<std::size_t>(i)]->x, static_cast<float>(i));
  }
  EXPECT_EQ(op->points->count, kPoints);
}

// Returning the untouched pages between records, at every kind's newest block
// and at the start of a page of list headers, leaves the records made before
// as they were and the records made after whole, their headers naming their
// rule.
TEST(PoolTest, RecordsStayWholeAcrossReturnedPages) {
  object_ptr op(new_object());
  std::vector<point_t*> points;
  std::vector<poly_t*> polys;
  const auto make = [&](int count) {
    for (int i = 0; i < count; ++i) {
      point_t* pt = new_point(op.get());
      pt->x = static_cast<float>(points.size());
      add_point(op.get(), pt);
      points.push_back(pt);
      poly_t* poly = new_poly(op.get());
      poly->code = static_cast<uint32_t>(polys.size());
      ll_append(poly->vtx, new_vertex(op.get()));
      ll_append(op->polys, poly);
      polys.push_back(poly);
    }
  };
  return_spare_pool_memory(op.get());  // no block yet
  for (const int count : {1, 169, 170, 5000, 70000}) {
    make(count);
    return_spare_pool_memory(op.get());
  }
  make(10);
  for (std::size_t k = 0; k < points.size(); ++k) {
    ASSERT_EQ(points[k]->x, static_cast<float>(k));
    ASSERT_EQ(polys[k]->code, static_cast<uint32_t>(k));
    ASSERT_EQ(ll_rule(polys[k]->vtx), op->pool->rule(record_kind::vertex));
    ASSERT_EQ(polys[k]->vtx->count, 1);
  }
}

// Corner lists live in pages that begin with the pool's rules: every header,
// in any page of any block, names the vertex rule and stays inside its page.
TEST(PoolTest, CornerListsNameTheirRuleThroughTheirPage) {
  object_ptr op(new_object());
  constexpr int kPolys = 20000;  // several pages and blocks of headers
  for (int j = 0; j < kPolys; ++j) {
    poly_t* poly = new_poly(op.get());
    const auto offset = reinterpret_cast<std::uintptr_t>(poly->vtx) % kLlPageSize;
    ASSERT_GE(offset, sizeof(ll_page));
    ASSERT_LE(offset + sizeof(llist_t), kLlPageSize);
    ASSERT_EQ(ll_rule(poly->vtx), op->pool->rule(record_kind::vertex));
    ll_append(poly->vtx, new_vertex(op.get()));
    if (j % 3 == 0) {
      free_poly(poly);  // its slots serve the next polygon
    } else {
      ll_append(op->polys, poly);
    }
  }
  EXPECT_EQ(op->polys->count, kPolys - (kPolys + 2) / 3);
  EXPECT_EQ(sizeof(llist_t), 24U);  // the rule costs the header nothing
}

TEST(PoolTest, TheReaderMakesEveryRecordInTheObjectsPool) {
  std::string text = "tri 3 2\n0 0 0\n1 0 0\n0 1 0\n0x1 3 0 1 2\n0x2 4 2 1 0 0\n";
  std::FILE* fp = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(fp, nullptr);
  object_ptr op(read_plg_stream(fp));
  std::fclose(fp);
  ASSERT_TRUE(op);
  const record_pool& pool = *op->pool;
  for (lnode_t* n = op->points->head; n != nullptr; n = n->next) {
    EXPECT_TRUE(pool.owns(record_kind::point, n));
  }
  int corners = 0;
  for (lnode_t* n = op->polys->head; n != nullptr; n = n->next) {
    const auto* poly = ll_entry<poly_t>(n);
    EXPECT_TRUE(pool.owns(record_kind::poly, poly));
    EXPECT_TRUE(pool.owns(record_kind::list, poly->vtx));
    for (lnode_t* v = poly->vtx->head; v != nullptr; v = v->next) {
      EXPECT_TRUE(pool.owns(record_kind::vertex, v));
      ++corners;
    }
  }
  EXPECT_EQ(corners, 7);
}

// A released pooled record is poisoned, so AddressSanitizer still reports a
// use after release.
TEST(PoolDeathTest, AReleasedRecordCannotBeRead) {
  if (!kAddressSanitizer) {
    GTEST_SKIP() << "needs the AddressSanitizer build";
  }
  EXPECT_DEATH(
      {
        object_ptr op(new_object());
        point_t* pt = new_point(op.get());
        ll_release_node(op->points, pt);
        std::printf("%f\n", static_cast<double>(pt->x));
      },
      "use-after-poison");
}

// Leaves the process EXTRA bytes of address space beyond what it has mapped.
void limit_address_space(std::size_t extra) {
  std::ifstream status("/proc/self/status");
  std::string word;
  std::size_t mapped_kb = 0;
  while (status >> word && word != "VmSize:") {
  }
  status >> mapped_kb;
  const auto limit = static_cast<rlim_t>(mapped_kb * 1024 + extra);
  const rlimit value{limit, limit};
  if (mapped_kb == 0 || setrlimit(RLIMIT_AS, &value) != 0) {
    std::abort();
  }
}

struct exhaustion_case {
  const char* name;
  std::function<void(object_t*)> make;  // makes records until the memory is gone
  const char* report;                   // the assertion's text and module
  std::function<void(object_t*)> before_limit = nullptr;
};

// A pool with no memory left for a record reports the check of the record
// being made, whether one record or a run of them is asked for: a list header
// fails as ll_new's does, so a polygon whose corner list cannot be had reports
// the list. The heap-made records and headers report the same texts.
TEST(PoolDeathTest, ExhaustedMemoryNamesTheRecordBeingMade) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than the limit leaves";
  }
  constexpr std::size_t kEndless = std::size_t{1} << 40;
  const auto reserve = [](record_kind kind) {
    return [kind](object_t* op) {
      std::vector<record_run> runs;
      reserve_records(op, kind, kEndless, runs);
    };
  };
  const exhaustion_case cases[] = {
      {"pooled points",
       [](object_t* op) {
         for (;;) new_point(op);
       },
       "ppt != NULL, file newfree"},
      {"pooled vertices",
       [](object_t* op) {
         for (;;) new_vertex(op);
       },
       "pvtx != NULL, file newfree"},
      // Room for many more polygons than list headers: the headers run out first.
      {"a pooled polygon's corner list",
       [](object_t* op) {
         for (;;) new_poly(op);
       },
       "pnew_list != NULL, file llist",
       [](object_t* op) {
         std::vector<record_run> runs;
         reserve_records(op, record_kind::poly, std::size_t{1} << 20, runs);
       }},
      {"a run of points", reserve(record_kind::point), "ppt != NULL, file newfree"},
      {"a run of vertices", reserve(record_kind::vertex), "pvtx != NULL, file newfree"},
      {"a run of polygons", reserve(record_kind::poly), "poly != NULL, file newfree"},
      {"a run of list headers", reserve(record_kind::list), "pnew_list != NULL, file llist"},
      {"heap points",
       [](object_t*) {
         for (;;) new_point();
       },
       "ppt != NULL, file newfree"},
      {"heap list headers",
       [](object_t*) {
         for (;;) ll_new();
       },
       "pnew_list != NULL, file llist"},
  };
  for (const exhaustion_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          object_ptr op(new_object());
          if (c.before_limit) {
            c.before_limit(op.get());
          }
          limit_address_space(std::size_t{4} << 20);
          c.make(op.get());
        },
        testing::ExitedWithCode(3),
        std::string("^Assertion failed: ") + c.report +
            ", line [0-9]+\nAbnormal program termination\n$");
  }
}

}  // namespace

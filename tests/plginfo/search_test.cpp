// The neighbour searches and the edge counts against plain all-pairs references on
// small random meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "neighbours.h"
#include "plginfo/plginfo_support.h"
#include "support/cpu_set.h"
#include "topology.h"

namespace {

// Keeps about three points in four, in rising order, which the pair references below rely on. The
// result can be empty.
std::vector<int32_t> some_points(std::mt19937& rng, const flat_mesh& mesh) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < mesh.points(); ++i) {
    if (rng() % 4 != 0) {
      ids.push_back(i);
    }
  }
  return ids;
}

TEST(NearestDistances, MatchAllPairs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const flat_mesh mesh = random_mesh(rng, 1 + round * 3, 1);
    const std::vector<int32_t> ids = some_points(rng, mesh);
    const nearest_neighbours got = nearest_distances(mesh, ids);
    double want_apart = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      double want = std::numeric_limits<double>::infinity();
      bool twin = false;
      for (std::size_t j = 0; j < ids.size(); ++j) {
        if (i != j) {
          const double d = cube_distance(mesh, ids[i], ids[j]);
          twin = twin || d == 0;
          if (d > 0) {
            want = std::min(want, d);
          }
        }
      }
      want_apart = std::min(want_apart, want);
      ASSERT_EQ(got.apart[i], want) << "round " << round << " point " << ids[i];
      ASSERT_EQ(got.twin[i] != 0, twin) << "round " << round << " point " << ids[i];
    }
    EXPECT_EQ(got.nearest_apart, want_apart) << "round " << round;
  }
}

// Large enough for the search to be shared out between threads, and the tree
// to take its top splits from a sample; a sample of the points is checked
// against all the others. One stray point far away makes the points' box
// huge, which must not crowd the others together. Points nearly all at three
// places leave the sample nothing to split (the tree is built whole); points
// on four planes of equal x put the splits at values many points share, so
// that the cells are uneven or empty.
TEST(NearestDistances, LargeSampleMatchesAllPairs) {
  enum class spread_kind { grid, stray, three_places, four_planes };
  std::mt19937 rng(13);
  for (const spread_kind kind : {spread_kind::grid, spread_kind::stray, spread_kind::three_places,
                                 spread_kind::four_planes}) {
    const bool stray = kind == spread_kind::stray;
    flat_mesh mesh = random_mesh(rng, 100000, 1);
    std::uniform_real_distribution<float> spread(0.0F, 1000.0F);
    if (stray) {
      // Scattered points (few twins) and the stray one.
      for (std::size_t i = 0; i < mesh.x.size(); ++i) {
        mesh.x[i] = spread(rng);
        mesh.y[i] = spread(rng);
      }
      mesh.x.back() = mesh.y.back() = 1.0e9F;
    } else if (kind == spread_kind::three_places) {
      for (std::size_t i = 0; i < mesh.x.size(); ++i) {
        const bool apart = rng() % 100 == 0;
        const auto place = static_cast<float>(rng() % 3);
        mesh.x[i] = apart ? spread(rng) : place;
        mesh.y[i] = apart ? spread(rng) : 2.0F * place;
        mesh.z[i] = apart ? spread(rng) : 0.5F;
      }
    } else if (kind == spread_kind::four_planes) {
      for (std::size_t i = 0; i < mesh.x.size(); ++i) {
        mesh.x[i] = static_cast<float>(rng() % 4) * 1000.0F;
        mesh.y[i] = spread(rng) * 0.001F;
        mesh.z[i] = spread(rng) * 0.001F;
      }
    }
    std::vector<int32_t> ids(static_cast<std::size_t>(mesh.points()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ids[i] = static_cast<int32_t>(i);
    }
    const nearest_neighbours got = nearest_distances(mesh, ids);
    for (std::size_t i = 0; i < ids.size(); i += 997) {
      double want = std::numeric_limits<double>::infinity();
      bool twin = false;
      for (std::size_t j = 0; j < ids.size(); ++j) {
        const double d = cube_distance(mesh, ids[i], ids[j]);
        twin = twin || (i != j && d == 0);
        if (d > 0) {
          want = std::min(want, d);
        }
      }
      ASSERT_EQ(got.apart[i], want) << "point " << i << " of spread " << static_cast<int>(kind);
      ASSERT_EQ(got.twin[i] != 0, twin) << "point " << i << " of spread " << static_cast<int>(kind);
    }
    const close_pairs pairs = pairs_within(mesh, ids, 1.0, 3);
    EXPECT_GT(pairs.count, 0);
  }
}

TEST(PairsWithin, MatchAllPairs) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    const flat_mesh mesh = random_mesh(rng, 2 + round * 3, 1);
    const std::vector<int32_t> ids = some_points(rng, mesh);
    // -1 must find nothing, not even twins, and 0 just the twins. The next two are of the jitter's
    // size, the last two of the lattice's. A pair exactly at the reach counts.
    for (const double reach : {-1.0, 0.0, 0.01, 0.03, 10.0, 25.0}) {
      std::vector<point_pair> want;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = 0; j < ids.size(); ++j) {
          const double d = cube_distance(mesh, ids[i], ids[j]);
          if (ids[i] < ids[j] && d <= reach) {
            want.push_back({ids[i], ids[j], d});
          }
        }
      }
      // Many pairs share a distance, so ties are broken by a and then b; otherwise the lowest five
      // would not be settled.
      std::sort(want.begin(), want.end(), [](const point_pair& l, const point_pair& r) {
        return l.distance != r.distance ? l.distance < r.distance
                                        : (l.a != r.a ? l.a < r.a : l.b < r.b);
      });
      const close_pairs got = pairs_within(mesh, ids, reach, 5);
      // The count covers all pairs while the list stops at the limit: with 12 pairs in reach,
      // count is 12 and lowest holds 5. The reference is therefore cut after this check.
      ASSERT_EQ(got.count, static_cast<int64_t>(want.size())) << round << " reach " << reach;
      want.resize(std::min<std::size_t>(want.size(), 5));
      ASSERT_EQ(got.lowest.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got.lowest[k].a, want[k].a);
        EXPECT_EQ(got.lowest[k].b, want[k].b);
        EXPECT_EQ(got.lowest[k].distance, want[k].distance);
      }
    }
  }
}

// Enough points to be searched in parts side by side: the count and the
// closest pairs of a plain sweep along x.
TEST(PairsWithin, ManyPointsInPartsMatchASweep) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> at(0.0F, 100.0F);
  flat_mesh mesh;
  for (int i = 0; i < 80000; ++i) {
    const bool twin = i > 0 && rng() % 50 == 0;
    mesh.x.push_back(twin ? mesh.x[static_cast<std::size_t>(i) / 2] : at(rng));
    mesh.y.push_back(twin ? mesh.y[static_cast<std::size_t>(i) / 2] : at(rng));
    mesh.z.push_back(twin ? mesh.z[static_cast<std::size_t>(i) / 2] : at(rng));
  }
  std::vector<int32_t> ids(mesh.x.size());
  std::iota(ids.begin(), ids.end(), 0);
  constexpr double kReach = 0.4;
  std::vector<int32_t> by_x = ids;
  std::sort(by_x.begin(), by_x.end(), [&](int32_t l, int32_t r) {
    return mesh.x[static_cast<std::size_t>(l)] < mesh.x[static_cast<std::size_t>(r)];
  });
  std::vector<point_pair> want;
  for (std::size_t i = 0; i < by_x.size(); ++i) {
    for (std::size_t j = i + 1;
         j < by_x.size() &&
         static_cast<double>(mesh.x[static_cast<std::size_t>(by_x[j])]) -
                 static_cast<double>(mesh.x[static_cast<std::size_t>(by_x[i])]) <=
             kReach;
         ++j) {
      const double d = cube_distance(mesh, by_x[i], by_x[j]);
      if (d <= kReach) {
        want.push_back({std::min(by_x[i], by_x[j]), std::max(by_x[i], by_x[j]), d});
      }
    }
  }
  std::sort(want.begin(), want.end(), [](const point_pair& l, const point_pair& r) {
    return l.distance != r.distance ? l.distance < r.distance
                                    : (l.a != r.a ? l.a < r.a : l.b < r.b);
  });
  const close_pairs got = pairs_within(mesh, ids, kReach, 20);
  ASSERT_GT(want.size(), 100U) << "the points have pairs within the reach";
  ASSERT_EQ(got.count, static_cast<int64_t>(want.size()));
  ASSERT_EQ(got.lowest.size(), 20U);
  for (std::size_t k = 0; k < got.lowest.size(); ++k) {
    EXPECT_EQ(got.lowest[k].a, want[k].a);
    EXPECT_EQ(got.lowest[k].b, want[k].b);
    EXPECT_EQ(got.lowest[k].distance, want[k].distance);
  }
}

// Overlapping spans of distances, with a limit that lets every span be
// searched and with one that stops the search short: what is known is right,
// and with the room to search everything, everything is known.
TEST(SpansWithPairs, MatchAllPairs) {
  std::mt19937 rng(13);
  // Both ends of a span belong to it, and one distance can answer for several: 9.97 lies in the
  // last two, and 0 in the first two.
  const std::vector<std::array<double, 2>> spans{{-1.0, 0.0},  {0.0, 0.005}, {0.004, 0.02},
                                                 {0.02, 0.06}, {0.06, 9.0},  {8.9, 10.0},
                                                 {9.5, 80.0}};
  for (int round = 0; round < 40; ++round) {
    const flat_mesh mesh = random_mesh(rng, 2 + round * 4, 1);
    const std::vector<int32_t> ids = some_points(rng, mesh);
    std::vector<span_pairs> want(spans.size(), span_pairs::none);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (std::size_t j = i + 1; j < ids.size(); ++j) {
        const double d = cube_distance(mesh, ids[i], ids[j]);
        for (std::size_t s = 0; s < spans.size(); ++s) {
          if (spans[s][0] <= d && d <= spans[s][1]) {
            want[s] = span_pairs::some;
          }
        }
      }
    }
    SCOPED_TRACE(round);
    // The limit is above the number of pairs, n(n - 1)/2: 10 points have 45 pairs and get 100. No
    // span may come back unknown here.
    EXPECT_EQ(spans_with_pairs(mesh, ids, spans, ids.size() * ids.size()), want);
    const std::vector<span_pairs> some = spans_with_pairs(mesh, ids, spans, ids.size() / 2);
    for (std::size_t s = 0; s < spans.size(); ++s) {
      // Under the short limit unknown is accepted, but a span reported as some or none has to be
      // right.
      if (some[s] != span_pairs::unknown) {
        EXPECT_EQ(some[s], want[s]) << "span " << s;
      }
    }
  }
}

// The searches of a large input share their work out between as many threads
// as the CPU set allows (the counts of pairs against shares of their limit,
// the sort and the tree in parts): the answers are the same on one CPU, on a
// few and on all.
TEST(Searches, DoNotDependOnTheThreads) {
  // Points scattered in a box, one in ten a copy of an earlier one.
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> place(0, 4000);
  flat_mesh mesh = random_mesh(rng, 1, 1);
  for (std::size_t i = 1; i < 70000; ++i) {
    const std::size_t copy = rng() % 10 == 0 ? rng() % i : i;
    const auto at = [&](std::vector<float>& v) {
      v.push_back(copy < i ? v[copy] : static_cast<float>(place(rng)) * 0.025F);
    };
    at(mesh.x);
    at(mesh.y);
    at(mesh.z);
  }
  std::vector<int32_t> ids(mesh.x.size());
  std::iota(ids.begin(), ids.end(), 0);
  const std::vector<std::array<double, 2>> spans{{0.0, 0.0}, {0.0, 0.1}, {0.1, 0.5},
                                                 {0.5, 1.0}, {1.0, 2.0}, {2.0, 4.0}};
  struct answers {
    std::vector<double> nearest;
    std::vector<uint8_t> twin;
    double apart = 0;
    int64_t pairs = 0;
    std::vector<span_pairs> known_wide, known_tight;
    bool operator==(const answers&) const = default;
  };
  const auto answer = [&] {
    answers a;
    const nearest_neighbours n = nearest_distances(mesh, ids);
    a.nearest = n.apart;
    a.twin = n.twin;
    a.apart = n.nearest_apart;
    a.pairs = pairs_within(mesh, ids, 1.0, 4).count;
    a.known_wide = spans_with_pairs(mesh, ids, spans, 40 * ids.size());
    a.known_tight = spans_with_pairs(mesh, ids, spans, ids.size() / 3);
    return a;
  };
  const answers all = answer();
  for (const std::size_t cpus : {1U, 2U, 3U}) {
    if (cpus >= cpus_in_set()) {
      break;
    }
    answers some;
    ASSERT_TRUE(run_on_cpus(cpus, [&] { some = answer(); }));
    EXPECT_TRUE(some == all) << "on " << cpus << " CPUs";
  }
}

// Edges in a map, holes and pieces by flooding: the plain forms.
edge_counts reference_edges(const flat_mesh& mesh, std::vector<uint8_t>* on_boundary) {
  on_boundary->assign(mesh.x.size(), 0);
  std::map<std::pair<int32_t, int32_t>, std::set<std::size_t>> polygons;
  for (std::size_t p = 0; p + 1 < mesh.start.size(); ++p) {
    for (int32_t c = mesh.start[p]; c < mesh.start[p + 1]; ++c) {
      const int32_t a = mesh.corners[static_cast<std::size_t>(c)];
      const int32_t b =
          mesh.corners[static_cast<std::size_t>(c + 1 < mesh.start[p + 1] ? c + 1 : mesh.start[p])];
      if (a != b) {
        polygons[{std::min(a, b), std::max(a, b)}].insert(p);
      }
    }
  }
  std::map<std::pair<int32_t, int32_t>, std::size_t> uses;
  for (const auto& [edge, users] : polygons) {
    uses[edge] = users.size();
  }
  edge_counts e;
  std::map<int32_t, std::set<int32_t>> boundary;
  for (const auto& [edge, n] : uses) {
    ++e.edges;
    e.boundary += n == 1 ? 1 : 0;
    e.over_two += n > 2 ? 1 : 0;
    if (n == 1) {
      (*on_boundary)[static_cast<std::size_t>(edge.first)] = 1;
      (*on_boundary)[static_cast<std::size_t>(edge.second)] = 1;
      boundary[edge.first].insert(edge.second);
      boundary[edge.second].insert(edge.first);
    }
  }
  std::set<int32_t> seen;
  for (const auto& [start, next] : boundary) {
    if (seen.insert(start).second) {
      ++e.loops;
      std::vector<int32_t> todo{start};
      while (!todo.empty()) {
        const int32_t v = todo.back();
        todo.pop_back();
        for (const int32_t w : boundary[v]) {
          if (seen.insert(w).second) {
            todo.push_back(w);
          }
        }
      }
    }
  }
  return e;
}

// The pieces by flooding over the polygons; PIECE gets each polygon's piece.
int32_t reference_pieces(const flat_mesh& mesh, std::vector<int>& piece) {
  const std::size_t m = mesh.start.size() - 1;
  piece.assign(m, -1);
  int32_t pieces = 0;
  auto shares = [&](std::size_t p, std::size_t q) {
    for (int32_t c = mesh.start[p]; c < mesh.start[p + 1]; ++c) {
      for (int32_t d = mesh.start[q]; d < mesh.start[q + 1]; ++d) {
        if (mesh.corners[static_cast<std::size_t>(c)] ==
            mesh.corners[static_cast<std::size_t>(d)]) {
          return true;
        }
      }
    }
    return false;
  };
  for (std::size_t p = 0; p < m; ++p) {
    if (piece[p] >= 0 || mesh.start[p] == mesh.start[p + 1]) {
      continue;
    }
    std::vector<std::size_t> todo{p};
    piece[p] = pieces;
    while (!todo.empty()) {
      const std::size_t a = todo.back();
      todo.pop_back();
      for (std::size_t q = 0; q < m; ++q) {
        if (piece[q] < 0 && shares(a, q)) {
          piece[q] = pieces;
          todo.push_back(q);
        }
      }
    }
    ++pieces;
  }
  return pieces;
}

TEST(Topology, MatchesPlainCounts) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const flat_mesh mesh = random_mesh(rng, 3 + round % 40, round % 30);
    std::vector<uint8_t> on_boundary;
    const edge_counts want = reference_edges(mesh, &on_boundary);
    std::vector<uint8_t> got_on_boundary;
    const edge_counts got = count_edges(mesh.start, mesh.corners, mesh.points(), &got_on_boundary);
    ASSERT_EQ(got.edges, want.edges) << round;
    ASSERT_EQ(got.boundary, want.boundary) << round;
    ASSERT_EQ(got.over_two, want.over_two) << round;
    ASSERT_EQ(got.loops, want.loops) << round;
    ASSERT_EQ(got_on_boundary, on_boundary) << round;
    std::vector<int> piece;
    ASSERT_EQ(count_pieces(mesh.start, mesh.corners, mesh.points()), reference_pieces(mesh, piece))
        << round;
    // Each point labelled by the lowest point of its polygons' piece.
    std::vector<int32_t> want_labels(mesh.x.size(), -1);
    std::map<int, int32_t> lowest;
    for (std::size_t p = 0; p < piece.size(); ++p) {
      for (int32_t c = mesh.start[p]; c < mesh.start[p + 1]; ++c) {
        const int32_t v = mesh.corners[static_cast<std::size_t>(c)];
        lowest[piece[p]] = lowest.count(piece[p]) != 0 ? std::min(lowest[piece[p]], v) : v;
      }
    }
    for (std::size_t p = 0; p < piece.size(); ++p) {
      for (int32_t c = mesh.start[p]; c < mesh.start[p + 1]; ++c) {
        want_labels[static_cast<std::size_t>(mesh.corners[static_cast<std::size_t>(c)])] =
            lowest[piece[p]];
      }
    }
    ASSERT_EQ(piece_labels(mesh.start, mesh.corners, mesh.points()), want_labels) << round;
  }
}

// A boundary edge is an edge that one polygon uses: the slit polygon runs
// along both of its edges there and back and has two boundary edges, as has
// a triangle folded onto itself by a weld (a b a); the bridge into a
// polygon's hole is a boundary edge too. Two triangles on one edge have four.
TEST(Topology, BoundaryEdgesAreCountedByPolygon) {
  struct slit_case {
    std::vector<int32_t> start, corners;
    int32_t edges, boundary, over_two, loops;
  };
  const slit_case cases[] = {
      {{0, 4}, {0, 1, 0, 2}, 2, 2, 0, 1},
      {{0, 3}, {0, 1, 0}, 1, 1, 0, 1},
      {{0, 3, 6}, {0, 1, 2, 2, 1, 3}, 5, 4, 0, 1},
      // A square with a square hole, as one polygon with a bridge from 0 to 4.
      {{0, 10}, {0, 1, 2, 3, 0, 4, 7, 6, 5, 4}, 9, 9, 0, 1},
      {{0, 3, 6, 9}, {0, 1, 2, 0, 1, 3, 1, 0, 4}, 7, 6, 1, 1},
      // Three polygons on one edge, one of them running along it twice.
      {{0, 3, 6, 10}, {0, 1, 2, 0, 1, 3, 0, 1, 0, 4}, 6, 5, 1, 1},
  };
  for (const slit_case& c : cases) {
    const edge_counts got = count_edges(c.start, c.corners, 8);
    EXPECT_EQ(got.edges, c.edges);
    EXPECT_EQ(got.boundary, c.boundary);
    EXPECT_EQ(got.over_two, c.over_two);
    EXPECT_EQ(got.loops, c.loops);
  }
}

}  // namespace

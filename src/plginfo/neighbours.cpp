#include "neighbours.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "meshmend/threads.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A search does much work per point: on a large input every usable thread is
// worth a part.
constexpr std::size_t kLeastSearchPart = kLargeInput / kMaxThreads;

// The standard allocator, but a table it holds grows without its new entries
// being set: the tree writes every entry and node it makes before reading it,
// and setting them first would touch their pages twice, on one thread.
template <class T>
struct unset_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = unset_allocator<U>;
  };
  unset_allocator() = default;
  template <class U>
  explicit unset_allocator(const unset_allocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A point with its coordinates beside it, so that a search reads one place.
struct entry {
  std::array<double, 3> at;
  int32_t id;
};

double distance_between(const entry& a, const entry& b) {
  return std::max(
      {std::abs(a.at[0] - b.at[0]), std::abs(a.at[1] - b.at[1]), std::abs(a.at[2] - b.at[2])});
}

template <class Coord>
entry entry_of(const basic_flat_mesh<Coord>& mesh, int32_t p) {
  const auto k = static_cast<std::size_t>(p);
  return {{static_cast<double>(mesh.x[k]), static_cast<double>(mesh.y[k]),
           static_cast<double>(mesh.z[k])},
          p};
}

// A k-d tree over points: each inner node splits its range of entries at the
// median of its widest axis, so searches stay logarithmic however the points
// are spread (a far stray point does not crowd the rest into a few cells).
class kd_tree {
 public:
  template <class Coord>
  kd_tree(const basic_flat_mesh<Coord>& mesh, const std::vector<int32_t>& ids)
      : threads_(parts_for(ids.size(), kLeastSearchPart)) {
    if (ids.size() >= kLargeInput && build_from_sample(mesh, ids)) {
      return;
    }
    entries_.reserve(ids.size());
    for (const int32_t p : ids) {
      entries_.push_back(entry_of(mesh, p));
    }
    if (!entries_.empty()) {
      nodes_.resize(node_count(entries_.size()));
      build(0, entries_.size(), 0, 0);
    }
  }

  // The distance from E to the nearest entry at another place, and whether
  // an entry other than E's own id lies at E's place (TWIN).
  double nearest_apart(const entry& e, bool& twin) const {
    double best = kInfinity;
    twin = false;
    if (!nodes_.empty()) {
      nearest(0, e, best, twin);
    }
    return best;
  }

  // Calls F(entry) for every entry no more than REACH from E.
  template <class F>
  void within(const entry& e, double reach, F f) const {
    if (!nodes_.empty()) {
      within(0, e, reach, f);
    }
  }

 private:
  struct node {
    std::size_t begin, end;  // the entries under the node
    int axis;                // -1 for a leaf
    double split;            // left entries are <= split on the axis, right ones >=
    std::size_t left, right;
  };
  static constexpr std::size_t kLeaf = 8;
  // A large tree takes its top levels from a sample: kTopLevels levels of
  // splits, over 2^kTopLevels cells, found on kSample points spread evenly
  // through the ids; the cells are filled in kFillParts parts.
  static constexpr std::size_t kTopLevels = 4;
  static constexpr std::size_t kCells = std::size_t{1} << kTopLevels;
  static constexpr std::size_t kSample = 4096;
  static constexpr std::size_t kFillParts = 16;
  // A depth from which the build never splits its work.
  static constexpr int kAlone = 64;

  // The nodes of a tree over N entries: its shape depends on N alone.
  static std::size_t node_count(std::size_t n) {
    return n <= kLeaf ? 1 : 1 + node_count(n / 2) + node_count(n - n / 2);
  }

  // The splits of the top levels, the heap's way (node h has the children 2h
  // and 2h + 1, the root 1), found on the sample [BEGIN, END) of SAMPLE for
  // node H: each at the sample's median along its widest axis. False when a
  // sample range lies at one place, which no split cuts.
  static bool sample_splits(std::vector<entry>& sample, std::size_t begin, std::size_t end,
                            std::size_t h, std::array<int, kCells>& axes,
                            std::array<double, kCells>& splits) {
    if (h >= kCells) {
      return true;
    }
    const auto spread = widest(std::span<const entry>(sample).subspan(begin, end - begin));
    if (!(spread.second > 0.0)) {
      return false;
    }
    const std::size_t axis = spread.first;
    const std::size_t mid = begin + (end - begin) / 2;
    std::nth_element(sample.begin() + static_cast<std::ptrdiff_t>(begin),
                     sample.begin() + static_cast<std::ptrdiff_t>(mid),
                     sample.begin() + static_cast<std::ptrdiff_t>(end),
                     [axis](const entry& l, const entry& r) { return l.at[axis] < r.at[axis]; });
    axes[h] = static_cast<int>(axis);
    // The lowest value of the upper half; the lower half lies at or below it.
    splits[h] = sample[mid].at[axis];
    return sample_splits(sample, begin, mid, 2 * h, axes, splits) &&
           sample_splits(sample, mid, end, 2 * h + 1, axes, splits);
  }

  // Builds a large tree: the splits of its top levels from a sample, the
  // entries filed into the cells under them in parts side by side (below a
  // split on the left, the rest on the right, as every node holds them), and
  // the cells' subtrees built side by side. False, with nothing built, when
  // the sample cannot be split.
  template <class Coord>
  bool build_from_sample(const basic_flat_mesh<Coord>& mesh, const std::vector<int32_t>& ids) {
    const std::size_t n = ids.size();
    std::vector<entry> sample(kSample);
    for (std::size_t i = 0; i < kSample; ++i) {
      sample[i] = entry_of(mesh, ids[i * n / kSample]);
    }
    std::array<int, kCells> axes{};
    std::array<double, kCells> splits{};
    if (!sample_splits(sample, 0, kSample, 1, axes, splits)) {
      return false;
    }
    const auto cell_of = [&](const entry& e) {
      std::size_t h = 1;
      while (h < kCells) {
        h = 2 * h + (e.at[static_cast<std::size_t>(axes[h])] < splits[h] ? 0 : 1);
      }
      return h - kCells;
    };
    // Each part counts its entries per cell, then files them after the
    // parts before it in each cell.
    std::vector<uint8_t> cells(n);
    std::vector<std::array<std::size_t, kCells>> counts(kFillParts);
    run_in_parts(
        kFillParts,
        [&](std::size_t part) {
          counts[part].fill(0);
          for (std::size_t i = part_begin(n, part, kFillParts);
               i < part_begin(n, part + 1, kFillParts); ++i) {
            const std::size_t c = cell_of(entry_of(mesh, ids[i]));
            cells[i] = static_cast<uint8_t>(c);
            ++counts[part][c];
          }
        },
        threads_);
    std::array<std::size_t, kCells + 1> cell_begin{};
    std::vector<std::array<std::size_t, kCells>> next(kFillParts);
    for (std::size_t c = 0; c < kCells; ++c) {
      std::size_t at = cell_begin[c];
      for (std::size_t part = 0; part < kFillParts; ++part) {
        next[part][c] = at;
        at += counts[part][c];
      }
      cell_begin[c + 1] = at;
    }
    entries_.resize(n);
    run_in_parts(
        kFillParts,
        [&](std::size_t part) {
          for (std::size_t i = part_begin(n, part, kFillParts);
               i < part_begin(n, part + 1, kFillParts); ++i) {
            entries_[next[part][cells[i]]++] = entry_of(mesh, ids[i]);
          }
        },
        threads_);
    std::vector<uint8_t>().swap(cells);
    // The top nodes in preorder, each cell's subtree after its node.
    std::array<std::size_t, kCells> cell_node{};
    const auto nodes_under = [&](const auto& self, std::size_t h) -> std::size_t {
      return h >= kCells ? node_count(cell_begin[h - kCells + 1] - cell_begin[h - kCells])
                         : 1 + self(self, 2 * h) + self(self, 2 * h + 1);
    };
    nodes_.resize(nodes_under(nodes_under, 1));
    const auto place = [&](const auto& self, std::size_t h, std::size_t index) -> void {
      if (h >= kCells) {
        cell_node[h - kCells] = index;
        return;
      }
      // The cells under node h at its level: a run of them, in order.
      std::size_t first = h;
      std::size_t last = h;
      while (first < kCells) {
        first = 2 * first;
        last = 2 * last + 1;
      }
      const std::size_t left = index + 1;
      const std::size_t right = left + nodes_under(nodes_under, 2 * h);
      nodes_[index] = {cell_begin[first - kCells],
                       cell_begin[last - kCells + 1],
                       axes[h],
                       splits[h],
                       left,
                       right};
      self(self, 2 * h, left);
      self(self, 2 * h + 1, right);
    };
    place(place, 1, 0);
    run_in_parts(
        kCells,
        [&](std::size_t c) { build(cell_begin[c], cell_begin[c + 1], cell_node[c], kAlone); },
        threads_);
    return true;
  }

  // Builds the subtree over entries [BEGIN, END) at node INDEX, its nodes in
  // preorder from there, so that the two halves of a large range may be built
  // at the same time, each in its own entries and nodes, to the same tree:
  // the top levels of a large tree, until there is a range for every thread.
  void build(std::size_t begin, std::size_t end, std::size_t index, int depth) {
    nodes_[index] = {begin, end, -1, 0.0, 0, 0};
    if (end - begin <= kLeaf) {
      return;
    }
    const int axis = widest_axis(begin, end);
    const std::size_t mid = begin + (end - begin) / 2;
    const auto ax = static_cast<std::size_t>(axis);
    std::nth_element(entries_.begin() + static_cast<std::ptrdiff_t>(begin),
                     entries_.begin() + static_cast<std::ptrdiff_t>(mid),
                     entries_.begin() + static_cast<std::ptrdiff_t>(end),
                     [ax](const entry& l, const entry& r) { return l.at[ax] < r.at[ax]; });
    const std::size_t left = index + 1;
    const std::size_t right = left + node_count(mid - begin);
    nodes_[index] = {begin, end, axis, entries_[mid].at[ax], left, right};
    const auto build_left = [&] { build(begin, mid, left, depth + 1); };
    const auto build_right = [&] { build(mid, end, right, depth + 1); };
    if (depth < kAlone && (std::size_t{1} << depth) < threads_ && end - begin >= kLargeInput) {
      run_both(build_left, build_right);
    } else {
      build_left();
      build_right();
    }
  }

  // The axis along which ENTRIES spread widest (the first of equals), and how
  // wide they spread along it.
  static std::pair<std::size_t, double> widest(std::span<const entry> entries) {
    std::array<double, 3> lo{kInfinity, kInfinity, kInfinity};
    std::array<double, 3> hi{-kInfinity, -kInfinity, -kInfinity};
    for (const entry& e : entries) {
      for (std::size_t a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], e.at[a]);
        hi[a] = std::max(hi[a], e.at[a]);
      }
    }
    std::size_t axis = 0;
    for (std::size_t a = 1; a < 3; ++a) {
      axis = hi[a] - lo[a] > hi[axis] - lo[axis] ? a : axis;
    }
    return {axis, hi[axis] - lo[axis]};
  }

  // The axis along which the entries [BEGIN, END) spread widest.
  int widest_axis(std::size_t begin, std::size_t end) const {
    return static_cast<int>(
        widest(std::span<const entry>(entries_).subspan(begin, end - begin)).first);
  }

  // Twins lie at a gap of 0 from every split between them, below any best
  // distance apart (never 0), so the search meets every one.
  void nearest(std::size_t n, const entry& e, double& best, bool& twin) const {
    const node& nd = nodes_[n];
    if (nd.axis < 0) {
      for (std::size_t i = nd.begin; i < nd.end; ++i) {
        if (entries_[i].id != e.id) {
          const double d = distance_between(e, entries_[i]);
          if (d > 0.0) {
            best = std::min(best, d);
          } else {
            twin = true;
          }
        }
      }
      return;
    }
    // Entries across the split lie at least the gap to it away.
    const double gap = e.at[static_cast<std::size_t>(nd.axis)] - nd.split;
    nearest(gap < 0 ? nd.left : nd.right, e, best, twin);
    if (std::abs(gap) < best) {
      nearest(gap < 0 ? nd.right : nd.left, e, best, twin);
    }
  }

  template <class F>
  void within(std::size_t n, const entry& e, double reach, F& f) const {
    const node& nd = nodes_[n];
    if (nd.axis < 0) {
      for (std::size_t i = nd.begin; i < nd.end; ++i) {
        if (distance_between(e, entries_[i]) <= reach) {
          f(entries_[i]);
        }
      }
      return;
    }
    const double gap = e.at[static_cast<std::size_t>(nd.axis)] - nd.split;
    if (gap <= reach) {
      within(nd.left, e, reach, f);
    }
    if (-gap <= reach) {
      within(nd.right, e, reach, f);
    }
  }

  std::size_t threads_;  // the threads the building may use
  std::vector<entry, unset_allocator<entry>> entries_;
  std::vector<node, unset_allocator<node>> nodes_;
};

// Runs F(i) for i in [0, N), on the usable threads when N is large; F must
// only write what belongs to i.
template <class F>
void parallel_for(std::size_t n, F f) {
  const std::size_t parts = parts_for(n, kLeastSearchPart);
  run_in_parts(parts, [&](std::size_t p) {
    for (std::size_t i = part_begin(n, p, parts); i < part_begin(n, p + 1, parts); ++i) {
      f(i);
    }
  });
}

}  // namespace

template <class Coord>
double cube_distance(const basic_flat_mesh<Coord>& mesh, int32_t a, int32_t b) {
  return distance_between(entry_of(mesh, a), entry_of(mesh, b));
}

namespace {

// The nearest distinct neighbours of the entries of TREE, the points IDS.
template <class Coord>
nearest_neighbours nearest_in(const basic_flat_mesh<Coord>& mesh, const kd_tree& tree,
                              const std::vector<int32_t>& ids) {
  nearest_neighbours result;
  result.apart.resize(ids.size());
  result.twin.resize(ids.size());
  parallel_for(ids.size(), [&](std::size_t i) {
    bool twin = false;
    result.apart[i] = tree.nearest_apart(entry_of(mesh, ids[i]), twin);
    result.twin[i] = twin ? 1 : 0;
  });
  for (const double d : result.apart) {
    result.nearest_apart = std::min(result.nearest_apart, d);
  }
  return result;
}

}  // namespace

template <class Coord>
nearest_neighbours nearest_distances(const basic_flat_mesh<Coord>& mesh,
                                     const std::vector<int32_t>& ids) {
  return nearest_in(mesh, kd_tree(mesh, ids), ids);
}

template <class Coord>
close_pairs pairs_within(const basic_flat_mesh<Coord>& mesh, const std::vector<int32_t>& ids,
                         double reach, std::size_t keep) {
  close_pairs result;
  if (!(reach >= 0.0) || ids.size() < 2) {
    return result;
  }
  const kd_tree tree(mesh, ids);
  auto closer = [](const point_pair& l, const point_pair& r) {
    return l.distance != r.distance ? l.distance < r.distance
                                    : (l.a != r.a ? l.a < r.a : l.b < r.b);
  };
  // The points are searched in parts side by side, each keeping its count
  // and its KEEP closest; the order is total, so the KEEP closest of all are
  // the KEEP closest of the parts' together, however the points are cut.
  const std::size_t parts = parts_for(ids.size(), kLeastSearchPart);
  std::vector<close_pairs> found(parts);
  run_in_parts(parts, [&](std::size_t part) {
    close_pairs& mine = found[part];
    std::vector<point_pair>& heap = mine.lowest;  // the KEEP closest so far, farthest on top
    for (std::size_t i = part_begin(ids.size(), part, parts);
         i < part_begin(ids.size(), part + 1, parts); ++i) {
      const int32_t p = ids[i];
      const entry e = entry_of(mesh, p);
      tree.within(e, reach, [&](const entry& q) {
        if (q.id <= p) {
          return;
        }
        const point_pair pair{p, q.id, distance_between(e, q)};
        ++mine.count;
        if (heap.size() < keep) {
          heap.push_back(pair);
          std::push_heap(heap.begin(), heap.end(), closer);
        } else if (keep > 0 && closer(pair, heap.front())) {
          std::pop_heap(heap.begin(), heap.end(), closer);
          heap.back() = pair;
          std::push_heap(heap.begin(), heap.end(), closer);
        }
      });
    }
  });
  for (const close_pairs& part : found) {
    result.count += part.count;
    result.lowest.insert(result.lowest.end(), part.lowest.begin(), part.lowest.end());
  }
  std::sort(result.lowest.begin(), result.lowest.end(), closer);
  result.lowest.resize(std::min(result.lowest.size(), keep));
  return result;
}

namespace {

// Counts the pairs of the points IDS[k] (k a multiple of STEP) with a point of
// TREE within REACH, each point's pairs with lower numbers too when STEP is
// above 1; and, when all are counted, marks in SEEN the spans holding their
// distances. The points are shared out between kShares shares when there are
// many, each counting against its share of LIMIT, so that the answer depends
// on the points alone, never on timing. Each share is searched in pieces on
// the usable threads, which add their counts to the share's total as they go,
// so that a share past its part of LIMIT stops the search early; a share
// passes it exactly when its whole count does. False when a share passed it.
template <class Coord>
bool count_pairs(const basic_flat_mesh<Coord>& mesh, const kd_tree& tree,
                 const std::vector<int32_t>& ids, std::size_t step, double reach, std::size_t limit,
                 const std::vector<std::array<double, 2>>& spans, std::vector<uint8_t>& seen) {
  // The answer depends on the shares, so their number is fixed by the input
  // alone, never by the threads; the pieces only share out the work.
  constexpr std::size_t kShares = 8;
  constexpr std::size_t kPieces = 32;
  // A piece adds its count to its share's total at least this often.
  constexpr std::size_t kFlush = 1024;
  const std::size_t n = (ids.size() + step - 1) / step;
  const std::size_t shares = ids.size() / step < kLargeInput ? 1 : kShares;
  const std::size_t per_share = kPieces / shares;
  const std::size_t share_limit = limit / shares;
  std::vector<std::vector<uint8_t>> marks(kPieces, std::vector<uint8_t>(spans.size(), 0));
  std::vector<std::atomic<std::size_t>> total(shares);
  std::atomic<bool> over{false};
  const auto count_piece = [&](std::size_t piece) {
    const std::size_t k = piece / per_share;
    const std::size_t first = part_begin(n, k, shares);
    const std::size_t size = part_begin(n, k + 1, shares) - first;
    const std::size_t end = first + part_begin(size, piece % per_share + 1, per_share);
    std::size_t count = 0;
    const auto flush = [&] {
      if (total[k].fetch_add(count) + count > share_limit) {
        over = true;
      }
      count = 0;
    };
    for (std::size_t i = first + part_begin(size, piece % per_share, per_share);
         i < end && !over.load(); ++i) {
      const entry e = entry_of(mesh, ids[i * step]);
      tree.within(e, reach, [&](const entry& q) {
        if (q.id > e.id || (step > 1 && q.id != e.id)) {
          ++count;
          const double d = distance_between(e, q);
          // The spans may overlap: every one from the first that ends at or
          // after D up to the last that begins at or before it.
          for (auto s = std::lower_bound(spans.begin(), spans.end(), d,
                                         [](const auto&span, double v) { return span[1] < v; });
               s != spans.end() && (*s)[0] <= d; ++s) {
            marks[piece][static_cast<std::size_t>(s - spans.begin())] = 1;
          }
        }
      });
      if (count >= kFlush) {
        flush();
      }
    }
    flush();
  };
  run_in_parts(kPieces, count_piece, parts_for(ids.size(), kLeastSearchPart));
  if (over.load()) {
    return false;
  }
  for (const auto& m : marks) {
    for (std::size_t s = 0; s < spans.size(); ++s) {
      seen[s] = static_cast<uint8_t>(seen[s] | m[s]);
    }
  }
  return true;
}

}  // namespace

namespace {

// spans_with_pairs on TREE, the k-d tree of IDS.
template <class Coord>
std::vector<span_pairs> spans_in(const basic_flat_mesh<Coord>& mesh, const kd_tree& tree,
                                 const std::vector<int32_t>& ids,
                                 const std::vector<std::array<double, 2>>& spans, std::size_t limit,
                                 const crowded_fn& crowded = {}) {
  const auto tell = [&crowded](std::size_t from, bool settled) {
    if (crowded) {
      crowded(from, settled);
    }
  };
  std::vector<span_pairs> known(spans.size(), span_pairs::unknown);
  if (ids.size() < 2) {
    std::fill(known.begin(), known.end(), span_pairs::none);
    tell(spans.size(), true);
    return known;
  }
  // On many points, a sample of every 64th first, so that hopeless reaches
  // are passed over cheaply.
  constexpr std::size_t kSample = 64;
  const bool sample = ids.size() >= kLargeInput;
  std::vector<uint8_t> seen(spans.size(), 0);
  for (std::size_t j = spans.size(); j-- > 0;) {
    const double reach = spans[j][1];
    if (!(reach >= 0.0) || (sample && !count_pairs(mesh, tree, ids, kSample, reach,
                                                   2 * limit / kSample, spans, seen))) {
      tell(j, false);
      continue;
    }
    tell(j + 1, true);
    std::fill(seen.begin(), seen.end(), 0);
    if (count_pairs(mesh, tree, ids, 1, reach, limit, spans, seen)) {
      for (std::size_t s = 0; s <= j; ++s) {
        known[s] = seen[s] != 0 ? span_pairs::some : span_pairs::none;
      }
      return known;
    }
    tell(j, true);
  }
  tell(0, true);
  return known;
}

}  // namespace

template <class Coord>
std::vector<span_pairs> spans_with_pairs(const basic_flat_mesh<Coord>& mesh,
                                         const std::vector<int32_t>& ids,
                                         const std::vector<std::array<double, 2>>& spans,
                                         std::size_t limit) {
  return spans_in(mesh, kd_tree(mesh, ids), ids, spans, limit);
}

template <class Coord>
nearest_neighbours neighbours_and_spans(const basic_flat_mesh<Coord>& mesh,
                                        const std::vector<int32_t>& ids, const spans_fn& spans_for,
                                        std::size_t limit, std::vector<span_pairs>& known,
                                        const crowded_fn& crowded, const neighbours_fn& then) {
  std::optional<kd_tree> tree(std::in_place, mesh, ids);
  nearest_neighbours nearest = nearest_in(mesh, *tree, ids);
  known = spans_in(mesh, *tree, ids, spans_for(nearest.nearest_apart), limit, crowded);
  // Letting go of a large tree takes a while: the neighbours are used meanwhile.
  if (then) {
    run_both([&] { tree.reset(); }, [&] { then(nearest); });
  }
  return nearest;
}

template double cube_distance(const flat_mesh&, int32_t, int32_t);
template double cube_distance(const flat_mesh64&, int32_t, int32_t);
template nearest_neighbours nearest_distances(const flat_mesh&, const std::vector<int32_t>&);
template nearest_neighbours nearest_distances(const flat_mesh64&, const std::vector<int32_t>&);
template close_pairs pairs_within(const flat_mesh&, const std::vector<int32_t>&, double,
                                  std::size_t);
template close_pairs pairs_within(const flat_mesh64&, const std::vector<int32_t>&, double,
                                  std::size_t);
template std::vector<span_pairs> spans_with_pairs(const flat_mesh&, const std::vector<int32_t>&,
                                                  const std::vector<std::array<double, 2>>&,
                                                  std::size_t);
template std::vector<span_pairs> spans_with_pairs(const flat_mesh64&, const std::vector<int32_t>&,
                                                  const std::vector<std::array<double, 2>>&,
                                                  std::size_t);
template nearest_neighbours neighbours_and_spans(const flat_mesh&, const std::vector<int32_t>&,
                                                 const spans_fn&, std::size_t,
                                                 std::vector<span_pairs>&, const crowded_fn&,
                                                 const neighbours_fn&);
template nearest_neighbours neighbours_and_spans(const flat_mesh64&, const std::vector<int32_t>&,
                                                 const spans_fn&, std::size_t,
                                                 std::vector<span_pairs>&, const crowded_fn&,
                                                 const neighbours_fn&);

#include "cleanup/weld/gaporder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

// A pass at gap h, repeated until it swaps nothing, leaves each chain of slots
// c, c + h, c + 2h, ... in ascending order of key, and equal keys never pass
// each other within a chain: each chain ends in its stable order. So any stable
// sort of every chain, gap after gap, gives the same slots. Two ways are used:
// - insertion on the slots, for the first gaps, whose chains are short;
// - rank counting for the rest: taking the keys in ascending order (ties in
//   order of their present slot), the k-th key met of chain c goes to slot
//   c + k*h. Only tied keys need re-ordering between gaps; singletons just move.
// Keys that are not a number make the comparison no order at all; then the
// passes themselves run. The passes only compare keys, so any keys with the
// same order and ties give the same slots: floats are taken by their bits,
// doubles by their rank among the distinct keys, both in 32 bits.

namespace {

__extension__ using u128 = unsigned __int128;

constexpr uint64_t kLow = 0xFFFF'FFFFU;
// Gaps whose chains hold at most this many keys run on the slots.
constexpr int64_t kSlotChain = 40;
// Up to this many keys every gap runs on the slots.
constexpr std::size_t kFewKeys = 256;
// Rank counting takes runs of whole tie groups of at least this many keys, so
// that a run stays in the first-level cache through all the gaps.
constexpr std::size_t kRunKeys = 1024;
constexpr uint32_t kNoGroup = 0xFFFF'FFFFU;

// Unsigned bits in the order of the float values; -0.0 and 0.0 are one key.
uint32_t sortable_bits(float key) {
  const uint32_t bits = std::bit_cast<uint32_t>(key == 0.0F ? 0.0F : key);
  return (bits & 0x8000'0000U) != 0 ? ~bits : bits | 0x8000'0000U;
}

// The same for doubles, in 64 bits.
uint64_t sortable_bits(double key) {
  const uint64_t bits = std::bit_cast<uint64_t>(key == 0.0 ? 0.0 : key);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

uint32_t low_half(uint64_t v) { return static_cast<uint32_t>(v & kLow); }
uint32_t high_half(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint64_t halves(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

// The gaps ..., 13, 4, 1 for N keys, largest first; none for N <= 1, whose
// only pass, at gap 0, compares each slot with itself.
std::vector<uint32_t> gaps_for(std::size_t n) {
  std::vector<uint32_t> gaps;
  uint64_t h = 1;
  while (h < n) {
    h = 3 * h + 1;
  }
  for (h /= 3; h >= 1; h /= 3) {
    gaps.push_back(static_cast<uint32_t>(h));
  }
  return gaps;
}

// The slot of each key, from the key of each slot.
// The slot of each list position, given POSITION(s), the list position of slot s.
template <class Position>
std::vector<uint32_t> slots_of(std::size_t n, Position position) {
  std::vector<uint32_t> slot_of(n);
  for (std::size_t s = 0; s < n; ++s) {
    slot_of[position(s)] = static_cast<uint32_t>(s);
  }
  return slot_of;
}

// The passes as they stand, for keys without an order. Gives the key of each slot.
template <class Key>
std::vector<uint32_t> literal_passes(const std::vector<Key>& keys) {
  std::vector<uint32_t> slots(keys.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i] = static_cast<uint32_t>(i);
  }
  for (const uint32_t h : gaps_for(keys.size())) {
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (std::size_t i = 0; i + h < slots.size(); ++i) {
        if (keys[slots[i]] > keys[slots[i + h]]) {
          std::swap(slots[i], slots[i + h]);
          swapped = true;
        }
      }
    }
  }
  return slots;
}

// Sorts every chain of gap H by insertion; entries hold the key in the high
// half, so an entry above MOVING | kLow has the strictly greater key.
void insertion_pass(uint64_t* slots, std::size_t n, std::size_t h) {
  for (std::size_t i = h; i < n; ++i) {
    const uint64_t moving = slots[i];
    const uint64_t bar = moving | kLow;
    std::size_t j = i;
    while (j >= h && slots[j - h] > bar) {
      slots[j] = slots[j - h];
      j -= h;
    }
    slots[j] = moving;
  }
}

// Per byte of the key (the high half of an entry), how many entries have each value.
using key_histogram = std::array<std::array<std::size_t, 256>, 4>;

void count_key_bytes(uint64_t entry, key_histogram& counts) {
  for (std::size_t d = 0; d < 4; ++d) {
    ++counts[d][(entry >> (32 + 8 * d)) & 0xFFU];
  }
}

// Stable sort of the N entries at FROM by their high halves, a byte per pass,
// with room for N more at TO; COUNTS holds their byte histogram. A byte that
// every entry shares costs no pass. Gives where the sorted entries end, FROM
// or TO.
uint64_t* radix_by_key(uint64_t* from, uint64_t* to, std::size_t n, key_histogram& counts) {
  for (std::size_t d = 0; d < 4; ++d) {
    auto& count = counts[d];
    if (std::find(count.begin(), count.end(), n) != count.end()) {
      continue;
    }
    std::size_t start = 0;
    for (std::size_t& c : count) {
      start += std::exchange(c, start);
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(from[i] >> (32 + 8 * d)) & 0xFFU]++] = from[i];
    }
    std::swap(from, to);
  }
  return from;
}

// Sorting networks (Batcher's odd-even merge sort, cut to N inputs) for the
// small tie groups, which are sorted again whenever two of their keys share a
// chain.
constexpr std::size_t kNetworkMax = 16;

struct network {
  std::array<std::array<uint8_t, 2>, 80> pairs{};
  std::size_t size = 0;
};

constexpr network make_network(std::size_t n) {
  network net;
  std::size_t width = 1;
  while (width < n) {
    width *= 2;
  }
  for (std::size_t p = 1; p < width; p *= 2) {
    for (std::size_t k = p; k >= 1; k /= 2) {
      for (std::size_t j = k % p; j + k < width; j += 2 * k) {
        for (std::size_t i = 0; i < k && i + j + k < width; ++i) {
          const std::size_t a = i + j;
          const std::size_t b = i + j + k;
          if (a / (2 * p) == b / (2 * p) && b < n) {
            net.pairs[net.size++] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
          }
        }
      }
    }
  }
  return net;
}

template <std::size_t N, std::size_t... C>
void run_network(std::array<uint64_t, N>& r, std::index_sequence<C...>) {
  [[maybe_unused]] static constexpr network kNet = make_network(N);
  [[maybe_unused]] const auto exchange = [&r](std::size_t a, std::size_t b) {
    const uint64_t x = r[a];
    const uint64_t y = r[b];
    r[a] = x < y ? x : y;
    r[b] = x < y ? y : x;
  };
  (exchange(kNet.pairs[C][0], kNet.pairs[C][1]), ...);
}

template <std::size_t N>
void network_sort(uint64_t* v) {
  std::array<uint64_t, N> r;
  std::copy(v, v + N, r.begin());
  run_network<N>(r, std::make_index_sequence<make_network(N).size>{});
  std::copy(r.begin(), r.end(), v);
}

template <std::size_t... N>
void network_sort_any(uint64_t* v, std::size_t g, std::index_sequence<N...>) {
  using sorter = void (*)(uint64_t*);
  static constexpr std::array<sorter, sizeof...(N)> kSorters{&network_sort<N>...};
  kSorters[g](v);
}

// Merges the sorted runs A[0..na) and B[0..nb) into OUT without branching on
// the data.
void merge_runs(const uint64_t* a, std::size_t na, const uint64_t* b, std::size_t nb,
                uint64_t* out) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < na && j < nb) {
    const uint64_t x = a[i];
    const uint64_t y = b[j];
    const bool take_b = y < x;
    *out++ = take_b ? y : x;
    j += static_cast<std::size_t>(take_b);
    i += static_cast<std::size_t>(!take_b);
  }
  out = std::copy(a + i, a + na, out);
  std::copy(b + j, b + nb, out);
}

// Sorts entries by their whole value (the slot in the high half): small groups
// by a network, larger ones as networked runs merged pairwise, with SPARE as
// room for G entries.
void sort_by_slot(uint64_t* v, std::size_t g, std::vector<uint64_t>& spare) {
  if (g <= kNetworkMax) {
    network_sort_any(v, g, std::make_index_sequence<kNetworkMax + 1>{});
    return;
  }
  if (std::is_sorted(v, v + g)) {
    return;
  }
  for (std::size_t start = 0; start < g; start += kNetworkMax) {
    network_sort_any(v + start, std::min(kNetworkMax, g - start),
                     std::make_index_sequence<kNetworkMax + 1>{});
  }
  spare.resize(std::max(spare.size(), g));
  uint64_t* from = v;
  uint64_t* to = spare.data();
  for (std::size_t run = kNetworkMax; run < g; run *= 2) {
    for (std::size_t start = 0; start < g; start += 2 * run) {
      const std::size_t mid = std::min(g, start + run);
      const std::size_t end = std::min(g, start + 2 * run);
      merge_runs(from + start, mid - start, from + mid, end - mid, to + start);
    }
    std::swap(from, to);
  }
  if (from != v) {
    std::copy(from, from + g, v);
  }
}

// One gap of the rank counting. Per chain, one word: how many keys it has
// received (low half) and the last tie group that put a key in it.
class gap_level {
 public:
  explicit gap_level(uint32_t h)
      : h_(h), magic_(~uint64_t{0} / h + 1), chains_(h, halves(kNoGroup, 0)) {}

  // The chain of each entry of V[0..n) (slot in the high half).
  void chains(const uint64_t* v, std::size_t n, uint32_t* chain) const {
    for (std::size_t t = 0; t < n; ++t) {
      chain[t] = chain_of(high_half(v[t]));
    }
  }

  // Moves the entries V[0..g) of chains CHAIN, taken in order, to their slots
  // after this gap: the k-th key met of chain c goes to slot c + k*h.
  void place(uint64_t* v, const uint32_t* chain, std::size_t g) {
    for (std::size_t k = 0; k < g; ++k) {
      const uint32_t c = chain[k];
      v[k] = halves(c + h_ * low_half(chains_[c]++), low_half(v[k]));
    }
  }

  // Places tie group GROUP when no two of its entries share a chain, in which
  // case their order does not matter; gives false, placing nothing, otherwise.
  bool place_apart(uint64_t* v, const uint32_t* chain, std::size_t g, uint32_t group) {
    // With g*g above h two keys most likely share a chain: not worth trying.
    if (g > kApartMax || g * g > h_) {
      return false;
    }
    std::array<uint32_t, kApartMax> slot;
    for (std::size_t k = 0; k < g; ++k) {
      uint64_t& state = chains_[chain[k]];
      if (high_half(state) == group) {
        while (k > 0) {
          --chains_[chain[--k]];
        }
        return false;
      }
      slot[k] = chain[k] + h_ * low_half(state);
      state = halves(group, low_half(state) + 1);
    }
    for (std::size_t k = 0; k < g; ++k) {
      v[k] = halves(slot[k], low_half(v[k]));
    }
    return true;
  }

 private:
  static constexpr std::size_t kApartMax = 64;

  // SLOT mod h by multiplication (exact for 32-bit operands).
  uint32_t chain_of(uint32_t slot) const {
    return static_cast<uint32_t>((static_cast<u128>(magic_ * slot) * h_) >> 64);
  }

  uint32_t h_;
  uint64_t magic_;
  std::vector<uint64_t> chains_;
};

// Runs every gap of LEVELS over one run V of LENGTH entries (slot in the high
// half, the tag of the key in the low half), made of whole tie groups whose
// sizes are SIZES and whose numbers start at FIRST_GROUP. The run is taken in
// order of key; a tie group arrives in slot order, and is sorted again only
// when two of its keys share a chain, since only then does their order count.
void count_run(uint64_t* v, std::size_t length, const std::vector<uint32_t>& sizes,
               std::vector<gap_level>& levels, uint32_t first_group, std::vector<uint32_t>& chain,
               std::vector<uint64_t>& spare) {
  chain.resize(std::max(chain.size(), length));
  bool in_order = true;
  for (gap_level& level : levels) {
    level.chains(v, length, chain.data());
    std::size_t at = 0;
    uint32_t group = first_group;
    for (const uint32_t g : sizes) {
      if (g > 1 && !in_order && !level.place_apart(&v[at], &chain[at], g, group)) {
        sort_by_slot(&v[at], g, spare);
        level.chains(&v[at], g, &chain[at]);
        level.place(&v[at], &chain[at], g);
      } else if (g == 1 || in_order) {
        level.place(&v[at], &chain[at], g);
      }
      at += g;
      ++group;
    }
    in_order = false;
  }
  std::size_t at = 0;
  for (const uint32_t g : sizes) {
    if (g > 1) {
      sort_by_slot(&v[at], g, spare);
    }
    at += g;
  }
}

// Appends to SIZES the sizes of the tie groups of the run that starts at slot
// T of the N SLOTS (in order of key): whole groups, at least kRunKeys slots
// unless the slots run out first. Returns the slot after the run.
std::size_t run_of_groups(const uint64_t* slots, std::size_t t, std::size_t n,
                          std::vector<uint32_t>& sizes) {
  const std::size_t start = t;
  while (t < n && (t - start < kRunKeys || sizes.empty())) {
    const uint32_t key = high_half(slots[t]);
    std::size_t end = t + 1;
    while (end < n && high_half(slots[end]) == key) {
      ++end;
    }
    sizes.push_back(static_cast<uint32_t>(end - t));
    t = end;
  }
  return t;
}

// Runs GAPS over the N SLOTS, which are in order of key (key in the high
// half, the slot in the low half), a run of whole tie groups at a time.
void count_in_runs(uint64_t* slots, std::size_t n, const std::vector<uint32_t>& gaps) {
  std::vector<gap_level> levels;
  for (const uint32_t h : gaps) {
    levels.emplace_back(h);
  }
  std::vector<uint32_t> sizes;
  uint32_t groups = 0;
  std::vector<uint32_t> chain;
  std::vector<uint64_t> spare;
  for (std::size_t t = 0; t < n;) {
    const std::size_t start = t;
    sizes.clear();
    t = run_of_groups(slots, t, n, sizes);
    for (std::size_t i = start; i < t; ++i) {
      slots[i] = halves(low_half(slots[i]), low_half(slots[i]));
    }
    count_run(&slots[start], t - start, sizes, levels, groups, chain, spare);
    groups += static_cast<uint32_t>(sizes.size());
  }
}

// Runs GAPS (all above 1) by rank counting on the N slots at WORK (key in the
// high half, the list position in the low half), with room for N more after
// them; then the last gap, 1, which is a stable sort by key.
std::vector<uint32_t> count_ranks(uint64_t* work, std::size_t n,
                                  const std::vector<uint32_t>& gaps) {
  // Each slot's list position moves to ELEMENT, its own number takes the place.
  std::vector<uint32_t> element(n);
  key_histogram counts{};
  bool in_order = true;
  for (std::size_t s = 0; s < n; ++s) {
    element[s] = low_half(work[s]);
    work[s] = (work[s] & ~kLow) | s;
    count_key_bytes(work[s], counts);
    in_order = in_order && (s == 0 || high_half(work[s - 1]) <= high_half(work[s]));
  }
  if (in_order) {
    // Once the slots are in order of key, no later pass moves anything.
    return slots_of(n, [&](std::size_t s) { return element[s]; });
  }
  // Ascending keys, ties in slot order.
  uint64_t* const slots = radix_by_key(work, work + n, n, counts);
  count_in_runs(slots, n, gaps);
  return slots_of(n, [&](std::size_t t) { return element[low_half(slots[t])]; });
}

// The slots of KEYS after the passes, the keys taken by BITS(key, s): 32 bits
// for the key at list position s, in the order of the keys that are numbers.
template <class Key, class Bits>
std::vector<uint32_t> slots_after_passes(const std::vector<Key>& keys, Bits bits,
                                         int64_t slot_chain) {
  const std::size_t n = keys.size();
  const std::vector<uint32_t> gaps = gaps_for(n);
  // The slots, and room for as many again that the rank counting needs: one
  // block, so that it leaves one hole when released. Not filled in advance,
  // so room that is never used costs no memory.
  const std::unique_ptr<uint64_t[]> work(new uint64_t[2 * n]);
  uint64_t* const slots = work.get();
  bool numbers = true;
  bool in_order = true;
  for (std::size_t s = 0; s < n; ++s) {
    numbers = numbers && !std::isnan(keys[s]);
    slots[s] = halves(bits(keys[s], s), static_cast<uint32_t>(s));
    in_order = in_order && (s == 0 || high_half(slots[s - 1]) <= high_half(slots[s]));
  }
  if (!numbers) {
    const std::vector<uint32_t> order = literal_passes(keys);
    return slots_of(n, [&](std::size_t s) { return order[s]; });
  }
  // Once the slots are in order of key, no later pass moves anything.
  std::size_t k = in_order ? gaps.size() : 0;
  for (; k < gaps.size(); ++k) {
    const std::size_t chain = (n + gaps[k] - 1) / gaps[k];
    if (static_cast<int64_t>(chain) > slot_chain) {
      break;
    }
    insertion_pass(slots, n, gaps[k]);
  }
  if (k == gaps.size()) {
    return slots_of(n, [&](std::size_t s) { return low_half(slots[s]); });
  }
  const std::vector<uint32_t> ranked(gaps.begin() + static_cast<std::ptrdiff_t>(k), gaps.end() - 1);
  return count_ranks(slots, n, ranked);
}

// The rank of each key (list order) among the distinct KEYS, all numbers, in
// ascending order; both zeros are one key. The keys are sorted by a stable
// radix sort on their ordered bits, a byte per pass, skipping the bytes that
// every key shares (the sign and exponent of coordinates around one place).
std::vector<uint32_t> key_ranks(const std::vector<double>& keys) {
  struct entry {
    uint64_t key;
    uint32_t position;
  };
  const std::size_t n = keys.size();
  std::vector<entry> from(n);
  std::vector<entry> to(n);
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (std::size_t s = 0; s < n; ++s) {
    from[s] = {sortable_bits(keys[s]), static_cast<uint32_t>(s)};
    for (std::size_t d = 0; d < 8; ++d) {
      ++counts[d][(from[s].key >> (8 * d)) & 0xFFU];
    }
  }
  for (std::size_t d = 0; d < 8; ++d) {
    auto& count = counts[d];
    if (std::find(count.begin(), count.end(), n) != count.end()) {
      continue;
    }
    std::size_t start = 0;
    for (std::size_t& c : count) {
      start += std::exchange(c, start);
    }
    for (const entry& e : from) {
      to[count[(e.key >> (8 * d)) & 0xFFU]++] = e;
    }
    from.swap(to);
  }
  std::vector<entry>().swap(to);
  std::vector<uint32_t> rank(n);
  uint32_t r = 0;
  for (std::size_t t = 0; t < n; ++t) {
    r += t > 0 && from[t].key != from[t - 1].key ? 1U : 0U;
    rank[from[t].position] = r;
  }
  return rank;
}

template <class Key>
int64_t slot_chain_for(const std::vector<Key>& keys) {
  return keys.size() <= kFewKeys ? INT64_MAX : kSlotChain;
}

}  // namespace

std::vector<uint32_t> gap_pass_slots(const std::vector<float>& keys) {
  return gap_pass_slots(keys, slot_chain_for(keys));
}

std::vector<uint32_t> gap_pass_slots(const std::vector<float>& keys, int64_t slot_chain) {
  return slots_after_passes(
      keys, [](float key, std::size_t) { return sortable_bits(key); }, slot_chain);
}

std::vector<uint32_t> gap_pass_slots(const std::vector<double>& keys) {
  return gap_pass_slots(keys, slot_chain_for(keys));
}

std::vector<uint32_t> gap_pass_slots(const std::vector<double>& keys, int64_t slot_chain) {
  if (std::any_of(keys.begin(), keys.end(), [](double k) { return std::isnan(k); })) {
    const std::vector<uint32_t> order = literal_passes(keys);
    return slots_of(keys.size(), [&](std::size_t s) { return order[s]; });
  }
  const std::vector<uint32_t> rank = key_ranks(keys);
  return slots_after_passes(
      keys, [&rank](double, std::size_t s) { return rank[s]; }, slot_chain);
}

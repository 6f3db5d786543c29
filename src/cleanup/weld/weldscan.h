#pragma once
// The merges of the welding pass, found on plain arrays: the points in slot
// order of the sort by x, each with its list position and whether it is live.
// The coordinates are 32-bit floats (16 bytes a point) or 64-bit doubles, as
// the file gave them; either way each bound is P's coordinate plus or minus
// the double distance, formed in double precision.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

template <class Coord>
struct basic_weld_point {
  Coord x;
  Coord y;
  Coord z;
  uint32_t id;  // list position (0-based), with kWeldLive set while live: see weld_id
};

using weld_point = basic_weld_point<float>;
static_assert(sizeof(weld_point) == 16);

constexpr uint32_t kWeldLive = 0x8000'0000U;

// The id of the point at list POSITION, live or not.
constexpr uint32_t weld_id(uint32_t position, bool live) {
  return position | (live ? kWeldLive : 0U);
}
// Whether P is live, and its list position.
template <class Coord>
constexpr bool weld_live(const basic_weld_point<Coord>& p) {
  return (p.id & kWeldLive) != 0;
}
template <class Coord>
constexpr uint32_t weld_position(const basic_weld_point<Coord>& p) {
  return p.id & ~kWeldLive;
}

// How the candidates of each point are found; the merges are the same.
enum class weld_method {
  automatic,  // the window below while the x windows stay narrow, else the grid
  window,     // every later slot up to the end of the x window
  grid,       // columns of y and z, walked in slot order
};

// Makes the merges that the welding pass makes over POINTS (slot order) with
// DISTANCE: survivor[id] becomes the id of the point that absorbed id (ids not
// absorbed keep their own), and the live flags of absorbed points are cleared.
// SURVIVOR holds one entry per id. Returns the number of merges. STEPS, when
// given, counts the slots passed, every few thousand, for the progress dots.
// For float and double coordinates.
template <class Coord>
int32_t find_welds(std::vector<basic_weld_point<Coord>>& points, double distance,
                   std::vector<uint32_t>& survivor, weld_method method = weld_method::automatic,
                   std::atomic<std::size_t>* steps = nullptr);

#pragma once
// What one meshmend run at a given distance does to a mesh: the weld made by
// the library's own merges on the flat tables, in the precision of the mesh's
// coordinates (floats or doubles, as meshmend welds the file), then the
// library's flat mend (meshmend/flat_mend.h), which makes the removals as
// meshmend's passes do.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "meshmend/flat_mend.h"
#include "meshmend/flat_mesh.h"

struct mend_result {
  float distance = 0.0F;
  int32_t welded = 0;              // what "Welded %d points" reports
  int32_t repeats_removed = 0;     // "Remove repeat vertex references"
  int32_t degenerate_removed = 0;  // "Remove degenerate polygons"
  int32_t unused_removed = 0;      // "Remove unused points"
  int32_t points_left = 0;
  int32_t polygons_left = 0;
  // The polygons left, in order, their corners named by output number, and
  // per polygon left its input polygon number.
  std::vector<int32_t> start;
  std::vector<int32_t> corners;
  std::vector<int32_t> source;
  // Per input point: its number in the written file (from 0), or kPointGone.
  // A welded point has its survivor's number.
  std::vector<int32_t> output_number;
  // Per input point: the point its corners name after welding (itself when not welded).
  std::vector<int32_t> survivor;
};

// Welds one mesh again and again at different distances, each weld on the
// flat tables of the mesh as read, so that the rows are independent of one
// another and may be made at the same time. Made for float and double
// coordinates.
template <class Coord>
class basic_mend_session {
 public:
  explicit basic_mend_session(const basic_flat_mesh<Coord>& mesh);

  // Makes the slot order of the weld's sort (weld_slot_order) once, for the
  // welds that follow; touches nothing else of the session.
  void order_slots();
  // The same with SLOTS, the weld_slot_order of the mesh's x, made elsewhere.
  void use_slots(std::vector<uint32_t> slots);
  // The same with SLOTS held by the caller, alive and unchanged while the
  // session welds.
  void refer_to_slots(const std::vector<uint32_t>& slots);

  // What meshmend -d DISTANCE reports and writes. Once the slot order is
  // made, TRY_GROUPS false welds in slot order at once (the same merges).
  mend_result mend_at(float distance, bool try_groups = true) const;
  // The same for a mend that runs alone: the removals shared out between the
  // usable threads (the same result).
  mend_result mend_alone_at(float distance) const;
  // The same as mend_at with TRY_GROUPS false, the slot order SLOTS (the
  // weld_slot_order of the mesh's x) given here: a session whose slots are
  // not yet set may weld so while they are made.
  mend_result mend_in_order(float distance, const std::vector<uint32_t>& slots) const;

  // Whether at DISTANCE every used point lies in the weld's cube of every
  // other: then the weld takes them all into the lowest-numbered one.
  bool all_within(float distance) const;

  // By input number: whether a corner names the point (used_points).
  const std::vector<uint8_t>& used() const { return used_; }

 private:
  const basic_flat_mesh<Coord>& mesh_;
  std::vector<uint8_t> used_;
  std::optional<uint32_t> lowest_used_;                // none when no corner names a point
  std::array<Coord, 3> low_{}, high_{};                // the box of the used points
  std::vector<uint32_t> slots_;                        // the weld's slot order, once made
  const std::vector<uint32_t>* slots_held_ = nullptr;  // the caller's, when given

  // mend_at with the slot order SLOTS (none when empty), its removals on
  // threads of their own when SHARED.
  mend_result mend(float distance, bool try_groups, bool shared,
                   const std::vector<uint32_t>& slots) const;
  const std::vector<uint32_t>& slots() const {
    return slots_held_ != nullptr ? *slots_held_ : slots_;
  }
};

using mend_session = basic_mend_session<float>;

// Mends a fresh copy of MESH at DISTANCE.
template <class Coord>
mend_result mend_at(const basic_flat_mesh<Coord>& mesh, float distance);

// How meshmend's output holds the mended points: as PLG's integers (truncated
// toward zero), or with the values as read (every other format's writer keeps
// them: the shortest text that reads back, or the same bits).
enum class output_coords : uint8_t { integers, as_read };

// The mended mesh as meshmend writes it in a file whose coordinates are
// WRITTEN: points renumbered in output order, polygons left in order.
template <class Coord>
basic_flat_mesh<Coord> written_mesh(const basic_flat_mesh<Coord>& mesh, const mend_result& mend,
                                    output_coords written);

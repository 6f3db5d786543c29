#pragma once
// The merges of the welding pass when the order of its visits cannot change
// them. Join two live points when each lies in the cube of the other; when
// every group so joined is complete (each of its points in the cube of every
// other) and no pair passes the test one way only, the pass leaves each group
// as its lowest list position, with one merge fewer than the group has
// points, whatever the order of the sort.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cleanup/weld/weldscan.h"

class worker_team;

// POINTS (used up) in list order (id: list position, with kWeldLive when
// live). When the groups are complete, makes SURVIVOR: per list position, the
// position of its group's survivor (its own when not absorbed), and gives the
// number of merges. Otherwise, and when the distance is negative, not finite
// or too small for the coordinates to be told apart by it, gives nothing and
// leaves SURVIVOR alone: the pass must then run in the order of its sort.
// PARTS is the number of threads to share the work (0: as the machine and the
// size suggest); whether an answer is given may depend on it only through a
// limit on the work per part, the answer itself never. STEPS, when given,
// counts each live point twice, once sorted in its strip and once paired, for
// the progress dots. TEAM, when given, runs the parts (else threads are
// started for each step). For float and double coordinates.
template <class Coord>
std::optional<int32_t> group_welds(std::vector<basic_weld_point<Coord>> points, double distance,
                                   std::vector<uint32_t>& survivor, std::size_t parts = 0,
                                   std::atomic<std::size_t>* steps = nullptr,
                                   worker_team* team = nullptr);

// Points handed out in parts, for a weld that files them in strips straight
// from where they are kept instead of from a table of its own: visit(P, ...)
// gives the points of part P, in list order and in batches, the same points on
// every call; the parts together give the list positions 0 to listed() - 1.
template <class Coord>
class weld_source {
 public:
  using batch = std::span<const basic_weld_point<Coord>>;
  virtual ~weld_source() = default;
  virtual std::size_t listed() const = 0;
  virtual std::size_t parts() const = 0;
  // Calls TAKE(CONTEXT, BATCH) for each batch of part P, on the calling thread.
  virtual void visit(std::size_t p, void (*take)(void* context, batch points),
                     void* context) const = 0;
  // Called once the points are filed, after the last visit: the source may
  // let go of what only its visits need.
  virtual void release() {}
};

// The same answer as group_welds over the points of SOURCE in list order,
// which are read a few times and never copied whole but into the strips.
template <class Coord>
std::optional<int32_t> group_welds(weld_source<Coord>& source, double distance,
                                   std::vector<uint32_t>& survivor, std::size_t parts = 0,
                                   std::atomic<std::size_t>* steps = nullptr,
                                   worker_team* team = nullptr);

// The same on the points of a flat mesh, made on the fly from the interleaved
// coordinates XYZ (point k at XYZ[3k .. 3k + 2], each taken as a Coord) and
// USED (live where not 0), without a table of them in list order: the answer
// is group_welds' on the points so listed (GroupWeldsXyz ties the two).
// Fatal: "tables of one length" (module weld) when XYZ does not hold three
// coordinates for each entry of USED. From float or double coordinates.
template <class Coord, class From>
std::optional<int32_t> group_welds_xyz(std::span<const From> xyz, std::span<const uint8_t> used,
                                       double distance, std::vector<uint32_t>& survivor,
                                       std::size_t parts = 0,
                                       std::atomic<std::size_t>* steps = nullptr,
                                       worker_team* team = nullptr);

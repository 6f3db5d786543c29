#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "meshmend/model.h"

class worker_team;

// Merges points that lie no more than DISTANCE apart in each of x, y and z (a
// closed cube around each point) onto the lower-numbered one, printing
// progress. Only used points take part; nothing is removed. Returns the number
// of merges. Fatal: "op != NULL" (module weld).
int32_t weld_points(object_t* op, double distance);
// The same with the work shared out on TEAM (kept for the whole run; null:
// threads started for each step). The result never depends on it.
int32_t weld_points_on(object_t* op, double distance, worker_team* team);

// The merges weld_points would make, on flat tables and printing nothing: X,
// Y, Z and USED hold each point's coordinates and whether a corner uses it, by
// list position. Sets SURVIVOR[k] to the list position of the point whose
// place k's corners take (k itself when it is not absorbed) and returns the
// number of merges, as weld_points does for an object with those points.
// Fatal: "tables of one length" (module weld) when the four tables differ in
// length or hold more than INT32_MAX points.
int32_t weld_survivors(const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& z, const std::vector<uint8_t>& used,
                       double distance, std::vector<uint32_t>& survivor);

// The same, printing with REPORT exactly the lines and dots that weld_points
// prints for an object with those points.
int32_t weld_survivors(const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& z, const std::vector<uint8_t>& used,
                       double distance, std::vector<uint32_t>& survivor, bool report);

// The same on double coordinates, as a file of doubles gives them: each bound
// is the point's coordinate plus or minus DISTANCE in double precision, the
// rules and the order of the sort by x are those of the float weld. On
// coordinates that are floats it makes exactly the float weld's merges.
int32_t weld_survivors(const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& z, const std::vector<uint8_t>& used,
                       double distance, std::vector<uint32_t>& survivor, bool report = false);

// The same on interleaved coordinates, point k at XYZ[3k .. 3k + 2], as a flat
// mesh holds them: with FLOATS each value is first rounded to a float and the
// float weld made, else the double weld; the merges, the count and the report
// are those of the three tables of that type holding the same values, without
// making them. Fatal: "tables of one length" (module weld) when XYZ does not
// hold 3 coordinates for each entry of USED or USED holds more than INT32_MAX.
// The tables may be any memory the caller holds (the Python module passes its
// arrays' buffers); vectors convert.
int32_t weld_survivors_xyz(std::span<const double> xyz, bool floats, std::span<const uint8_t> used,
                           double distance, std::vector<uint32_t>& survivor, bool report = false);
// The same with the work shared out on TEAM (null: threads started for each
// step); the merges, the count and the report never depend on it.
int32_t weld_survivors_xyz_on(std::span<const double> xyz, bool floats,
                              std::span<const uint8_t> used, double distance,
                              std::vector<uint32_t>& survivor, bool report, worker_team* team);
// The same on interleaved floats: the float weld.
int32_t weld_survivors_xyz(std::span<const float> xyz, std::span<const uint8_t> used,
                           double distance, std::vector<uint32_t>& survivor, bool report = false);
int32_t weld_survivors_xyz_on(std::span<const float> xyz, std::span<const uint8_t> used,
                              double distance, std::vector<uint32_t>& survivor, bool report,
                              worker_team* team);

// The slot order of the sort by x that the weld follows when the order of its
// visits matters: per point of X, in list order, its slot. It depends on X
// alone, so one order serves the welds of the same points at every distance.
std::vector<uint32_t> weld_slot_order(const std::vector<float>& x);
std::vector<uint32_t> weld_slot_order(const std::vector<double>& x);

// weld_survivors (unreported) with SLOTS, the weld_slot_order of X, given.
// With TRY_GROUPS false the merges are made in slot order at once, without
// first looking for complete groups: the same merges, sooner when the groups
// would fail. GROUPED, when given, tells whether the groups gave them.
// Fatal: "tables of one length" (module weld), SLOTS included.
int32_t weld_survivors_in_order(const std::vector<float>& x, const std::vector<float>& y,
                                const std::vector<float>& z, const std::vector<uint8_t>& used,
                                double distance, const std::vector<uint32_t>& slots,
                                bool try_groups, std::vector<uint32_t>& survivor,
                                bool* grouped = nullptr);
int32_t weld_survivors_in_order(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& z, const std::vector<uint8_t>& used,
                                double distance, const std::vector<uint32_t>& slots,
                                bool try_groups, std::vector<uint32_t>& survivor,
                                bool* grouped = nullptr);

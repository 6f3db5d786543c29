#pragma once
// The point sort on the object. Reference form: the tool itself does not call
// it; the weld takes the same slot order from gap_pass_slots
// (cleanup/weld/gaporder.h) on a flat copy of the keys, or skips the order
// where it cannot change the merges. The sort tests tie this array to the
// literal compare-and-swap passes (tests/cleanup/reference_cleanup.h), as the
// gap-order tests tie gap_pass_slots; the micro-benchmarks time it.
#include <cstdint>

#include "meshmend/model.h"

// A point array (mk_point_array) with slots 1..n in ascending order of one
// coordinate (axis 1 = y, 2 = z, anything else = x), in exactly the order that
// repeated passes at gaps ..., 40, 13, 4, 1 leave equal keys. The caller
// releases it with free(). Fatal: "op != NULL" (module sort).
point_t** sort_points(object_t* op, int16_t axis);

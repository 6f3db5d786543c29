#pragma once
#include <cstdint>

#include "model/model.h"

// A point array (mk_point_array) with slots 1..n in ascending order of one
// coordinate (axis 1 = y, 2 = z, anything else = x), in exactly the order that
// repeated passes at gaps ..., 40, 13, 4, 1 leave equal keys. The caller
// releases it with free(). Fatal: "op != NULL" (module sort).
point_t** sort_points(object_t* op, int16_t axis);

#pragma once
#include <cstdint>

#include "model/model.h"

// Merges points that lie no more than DISTANCE apart in each of x, y and z (a
// closed cube around each point) onto the lower-numbered one, printing
// progress. Only used points take part; nothing is removed. Returns the number
// of merges. Fatal: "op != NULL" (module weld).
int32_t weld_points(object_t* op, double distance);

#pragma once
// The check behind the warning that integer output has merged distinct points.
#include <cstdint>

#include "model/model.h"

// Counts the points of OP (in list order) whose written integer coordinates,
// trunc(coordinate x SCALE), equal those of the first point with the same
// integer coordinates while their coordinates before truncation differ from
// that point's. Linear in the number of points; changes nothing.
int32_t truncation_clashes(const object_t* op, float scale);

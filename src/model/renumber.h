#pragma once
#include "model/model.h"

// Numbers the points 1..n in list order and recounts the polys list and every
// polygon's vtx list. The points list's count is trusted, not recounted.
void renumber(object_t* op);

#pragma once
#include <cstdint>

#include "model/model.h"

// Removes (and releases) every corner that names the same point as the kept
// corner before it. Returns how many went. Fatal: "obj != NULL" (module remove).
int32_t remove_repeat_vertices(object_t* obj);

// Removes (and releases) every polygon with fewer than three corners.
// Returns how many went.
int32_t remove_degenerate_polys(object_t* obj);

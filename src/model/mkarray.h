#pragma once
#include "meshmend/model.h"

// The point array: count+1 slots, slot 0 null, slot i the i-th point of the
// list. The caller releases it with free(); the points stay the object's.
// Fatal: "parray != NULL" (module mkarray).
point_t** mk_point_array(object_t* op);

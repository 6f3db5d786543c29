#include "cleanup/sort.h"
// stub
point_t** sort_points(object_t*, int16_t) { return nullptr; }

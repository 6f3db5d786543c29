#include "cleanup/remove.h"
// stub
int32_t remove_repeat_vertices(object_t*) { return 0; }
int32_t remove_degenerate_polys(object_t*) { return 0; }

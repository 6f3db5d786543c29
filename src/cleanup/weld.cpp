#include "cleanup/weld.h"
// stub
int32_t weld_points(object_t*, double) { return 0; }

#include "rw_plg/rw_plg.h"
// stub
void write_plg_stream(object_t*, std::FILE*, float) {}
int write_plg(object_t*, const char*, float, int16_t) { return 0; }

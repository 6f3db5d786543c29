#include "cleanup/pointref.h"
// stub
ptref_t** mk_point_refs(object_t*) { return nullptr; }
void free_point_refs(ptref_t**, int32_t) {}
int merge_points(point_t*, point_t*, ptref_t**) { return 0; }
void dump_point_refs(object_t*, ptref_t**) {}
int32_t remove_unused_points(object_t*) { return 0; }

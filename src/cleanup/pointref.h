#pragma once
// The point reference table: for each point number, the chain of polygon
// corners that use the point. Built and released within one pass.
// Reference form: the tool itself does not build this table. weld_points
// merges through a flat survivor table and remove_unused_points through the
// used-point flags of recount_marking_used. The tests' literal welding and
// unused-point pass (tests/cleanup/literal_cleanup.h) run on this table, and
// the differential and weld tests require the tool's passes to leave every
// object exactly as those do.
#include <cstdint>

#include "meshmend/model.h"

struct ptref_t {
  ptref_t* next;     // next use of the same point; null ends the chain
  poly_t* poly;      // polygon whose vtx list holds the corner
  vertex_t* vertex;  // the corner; its pt names the point
};

// Renumbers the points, then builds count+1 chains (slot 0 always empty); each
// chain lists its uses in reverse traversal order. The caller releases it with
// free_point_refs. Fatal: "array != NULL", "ptref != NULL" (module pointref).
ptref_t** mk_point_refs(object_t* op);

// Releases the table built for COUNT points and all its records.
void free_point_refs(ptref_t** array, int32_t count);

// Moves every use of the higher-numbered point onto the lower-numbered one (the
// absorbed chain goes in front). Returns 0 when FIRST survived, 1 when SECOND did.
int merge_points(point_t* first, point_t* second, ptref_t** array);

// Diagnostic print of the whole table through the message channel.
void dump_point_refs(object_t* op, ptref_t** array);

// The pass the tool runs (no table): unlinks and releases every point that no
// corner uses, then renumbers. Returns how many points went.
int32_t remove_unused_points(object_t* op);

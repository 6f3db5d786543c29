#pragma once
// Records of one object made many at a time, for the readers that make them
// on several threads.
#include <cstddef>
#include <vector>

#include "meshmend/newfree.h"
#include "model/pool.h"

// Records of OWNER made many at a time, on several threads: reserve_records
// takes COUNT slots of KIND in order, in runs appended to RUNS (fatal as the
// constructors of KIND); each slot is then made once, on any thread, by the
// make_* function of its kind, which gives the record the constructor for
// OWNER would (a polygon's corner list in a slot of kind list).
struct record_run {
  void* slots;
  std::size_t count;
};
void reserve_records(object_t* owner, record_kind kind, std::size_t count,
                     std::vector<record_run>& runs);
point_t* make_point(void* slot);
vertex_t* make_vertex(void* slot);
poly_t* make_poly(void* slot, void* list_slot);

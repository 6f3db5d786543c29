#pragma once
// Creation and release of the mesh records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meshmend/model.h"

// Constructors: records with every field zero or null but those named below,
// null links; never return null.
// Fatal: "ppt != NULL" / "pvtx != NULL" / "poly != NULL", "poly->vtx != NULL" /
// "op != NULL", "op->points != NULL", "op->polys != NULL" (module newfree); a
// list header that cannot be had fails first as ll_new's: "pnew_list != NULL"
// (module llist).
point_t* new_point();    // w = 1.0
vertex_t* new_vertex();  // pt = null
poly_t* new_poly();      // flag = 1, code = 0, empty vtx list
object_t* new_object();  // null texts, two empty lists, an empty pool

// The same records made for OWNER, from its pool: they may only go into
// OWNER's lists (a pooled polygon's vertices only from OWNER too), and are
// released by those lists' rules, free_poly or free_object. Same fatal checks,
// when the pool has no memory left for the record or its list header.
point_t* new_point(object_t* owner);
vertex_t* new_vertex(object_t* owner);
poly_t* new_poly(object_t* owner);

// Releases a polygon (not unlinked from any list), its vertices, vtx header and
// aux block; never the points its vertices use. Null does nothing.
void free_poly(poly_t* poly);
// Gives back to the system the memory of OP's pool that no record uses yet
// (its contents stay as they are); for a reader that has made all its records.
void return_spare_pool_memory(object_t* op);

// Releases the object with its texts, points, polygons, headers and pool. Null does nothing.
void free_object(object_t* op);

// Appends a point (in no list) to op's points; returns its new number, the new count.
int32_t add_point(object_t* op, point_t* pt);

// Heap copy of TEXT with a NUL after it, for the object's texts; null when no
// memory is left. Released with free().
char* copy_text(std::string_view text);

// Replace the object's name / attribute with a heap copy of the text (the copy
// is taken first, so the current text may be passed). Fatal: "op", "name" / "attrib".
void set_name(object_t* op, const char* name);
void set_attrib(object_t* op, const char* attrib);

#include <memory>

// Owns an object for C++ control flow; releases it with free_object.
struct object_deleter {
  void operator()(object_t* op) const { free_object(op); }
};
using object_ptr = std::unique_ptr<object_t, object_deleter>;

#pragma once
// The mesh records, made by the new_* constructors (newfree.h) with every field
// zero or null unless the constructor says otherwise. A record made without an
// owner is one heap block, released with free() or its free_* function; one
// made for an object comes from the object's pool and is released through the
// rule of the list that holds it (ll_release_node) or its free_* function.
// Every record derives from lnode_t, which lies at offset 0 (a single
// non-empty base), so the list library can release a node as its record.
#include <cstdint>

#include "meshmend/llist.h"

struct point_t : lnode_t {
  int32_t index;  // 1-based number in list order, valid from the last renumber
  float x;
  float y;
  float z;
  float w;  // weight, 1.0; never read
};

struct vertex_t : lnode_t {
  point_t* pt;  // a point of the same object; not owned
};

// Ordered so that the record needs no padding.
struct poly_t : lnode_t {
  uint32_t code;      // the low 16 bits of the code read from the file
  int16_t flag;       // 1; never read
  uint16_t reserved;  // never touched
  void* aux;          // owned block, released by free_poly when not null
  llist_t* vtx;       // the corners (vertex_t) in order; owned
};

class record_pool;

struct object_t : lnode_t {
  char* name;         // owned text, or null
  char* attrib;       // owned text, or null; never set by the tool
  llist_t* points;    // point_t, owned
  llist_t* polys;     // poly_t, owned
  record_pool* pool;  // where the records made for this object live; owned
};

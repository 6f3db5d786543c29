#pragma once
// The mesh records. Each is one heap block made by its new_* constructor
// (newfree.h), every field zero or null unless the constructor says otherwise,
// and released with free() or its free_* function.
// Every record derives from lnode_t, which lies at offset 0 (a single
// non-empty base), so the list library can release a node as its record.
#include <cstdint>

#include "llist/llist.h"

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

struct poly_t : lnode_t {
  int16_t flag;       // 1; never read
  uint32_t code;      // the low 16 bits of the code read from the file
  void* aux;          // owned block, released by free_poly when not null
  uint32_t reserved;  // never touched
  llist_t* vtx;       // the corners (vertex_t) in order; owned
};

struct object_t : lnode_t {
  char* name;       // owned text, or null
  char* attrib;     // owned text, or null; never set by the tool
  llist_t* points;  // point_t, owned
  llist_t* polys;   // poly_t, owned
};

#include "meshmend/newfree.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "meshmend/fatal.h"
#include "model/bulk.h"
#include "model/pool.h"

char* copy_text(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  return copy;
}

namespace {
constexpr const char* kModule = "newfree";

void replace_text(char*& field, const char* text) {
  char* copy = copy_text(text);
  std::free(field);
  field = copy;
}

// The records are made with malloc and every field set, which gives the same
// records as calloc at a lower cost for these small blocks: calloc takes a
// slower path through the allocator (it never uses the thread's cache of free
// blocks) and clears the block through a size-generic loop. Only padding is
// left unset, and nothing reads it. (A memset of the whole block would not do:
// the compiler turns malloc and memset back into calloc.)
template <class T>
T* malloc_record() {
  return static_cast<T*>(std::malloc(sizeof(T)));
}

void clear_links(lnode_t* node) {
  node->prev = nullptr;
  node->next = nullptr;
}

// Frees the heap-made corners in VTX, a pooled polygon's list.
void free_heap_corners(const record_pool& pool, llist_t* vtx) {
  for (lnode_t* corner = vtx->head; corner != nullptr;) {
    lnode_t* next = corner->next;
    if (!pool.owns(record_kind::vertex, corner)) {
      std::free(corner);
    }
    corner = next;
  }
}

// A record of KIND from OWNER's pool, not yet initialised; null when no memory is left.
template <class T>
T* pool_record(object_t* owner, record_kind kind) {
  void* slot = owner->pool->take(kind);
  return slot == nullptr ? nullptr : ::new (slot) T;
}

// A list header in SLOT, a list slot of a pool (null when none was left), whose
// nodes go by the pool's rule for NODES. A header that cannot be had fails as
// ll_new's does.
llist_t* pooled_list(void* slot, record_kind nodes) {
  llist_t* list = ll_new_at(slot);
  list->rule = record_pool::rule_number(nodes);
  return list;
}

// Each constructor checks its record (null when no memory was left for it) at
// one line, whether the memory comes from the heap or from a pool.
point_t* init_point(point_t* ppt) {
  FATAL_CHECK(ppt != nullptr, "ppt != NULL", kModule);
  clear_links(ppt);
  ppt->index = 0;
  ppt->x = 0.0F;
  ppt->y = 0.0F;
  ppt->z = 0.0F;
  ppt->w = 1.0F;
  return ppt;
}

vertex_t* init_vertex(vertex_t* pvtx) {
  FATAL_CHECK(pvtx != nullptr, "pvtx != NULL", kModule);
  clear_links(pvtx);
  pvtx->pt = nullptr;
  return pvtx;
}

// A polygon in POLY whose corner list MAKE_LIST makes once the polygon is had
// (failing itself when it cannot).
template <class MakeList>
poly_t* init_poly(poly_t* poly, const MakeList& make_list) {
  FATAL_CHECK(poly != nullptr, "poly != NULL", kModule);
  clear_links(poly);
  poly->flag = 1;
  poly->code = 0;
  poly->aux = nullptr;
  poly->reserved = 0;
  poly->vtx = make_list();
  FATAL_CHECK(poly->vtx != nullptr, "poly->vtx != NULL", kModule);
  return poly;
}

// No slot is left for a record of KIND: ends the run through the check of the
// constructor of KIND.
[[noreturn]] void no_slot_left(record_kind kind) {
  switch (kind) {
    case record_kind::point:
      init_point(nullptr);
      break;
    case record_kind::vertex:
      init_vertex(nullptr);
      break;
    case record_kind::poly:
      init_poly(nullptr, ll_new);
      break;
    case record_kind::list:
      ll_new_at(nullptr);
      break;
  }
  std::abort();  // not reached: each check above fails
}

// Releases the polygons' aux blocks and tells whether every record in OP's
// lists comes from its pool, which then takes them all with its blocks. The
// pool's live records of each kind are those in the lists (and the points
// list's own header): a pooled record is
// either listed or released (one that is neither would be a leak, but one the
// pool still returns).
bool release_aux_blocks(object_t* op) {
  std::size_t corners = 0;
  for (lnode_t* node = op->polys->head; node != nullptr; node = node->next) {
    auto* poly = ll_entry<poly_t>(node);
    std::free(poly->aux);
    poly->aux = nullptr;
    corners += static_cast<std::size_t>(poly->vtx->count);
  }
  const record_pool& pool = *op->pool;
  const auto polys = static_cast<std::size_t>(op->polys->count);
  return pool.live(record_kind::point) == static_cast<std::size_t>(op->points->count) &&
         pool.live(record_kind::poly) == polys && pool.live(record_kind::list) == polys + 1 &&
         pool.live(record_kind::vertex) == corners;
}

// Releases the polygons' aux blocks and frees the heap-made records in OP's
// lists; the pooled records go with the pool's blocks.
void release_records(object_t* op) {
  if (release_aux_blocks(op)) {
    return;
  }
  record_pool& pool = *op->pool;
  for (lnode_t* node = op->points->head; node != nullptr;) {
    lnode_t* next = node->next;
    if (!pool.owns(record_kind::point, node)) {
      std::free(node);
    }
    node = next;
  }
  for (lnode_t* node = op->polys->head; node != nullptr;) {
    lnode_t* next = node->next;
    auto* poly = ll_entry<poly_t>(node);
    if (!pool.owns(record_kind::poly, poly)) {
      free_poly(poly);
    } else {
      free_heap_corners(pool, poly->vtx);
    }
    node = next;
  }
}

}  // namespace

point_t* new_point() { return init_point(malloc_record<point_t>()); }
vertex_t* new_vertex() { return init_vertex(malloc_record<vertex_t>()); }
poly_t* new_poly() { return init_poly(malloc_record<poly_t>(), ll_new); }

point_t* new_point(object_t* owner) {
  return init_point(pool_record<point_t>(owner, record_kind::point));
}
vertex_t* new_vertex(object_t* owner) {
  return init_vertex(pool_record<vertex_t>(owner, record_kind::vertex));
}
poly_t* new_poly(object_t* owner) {
  return init_poly(pool_record<poly_t>(owner, record_kind::poly), [owner] {
    return pooled_list(owner->pool->take(record_kind::list), record_kind::vertex);
  });
}

void reserve_records(object_t* owner, record_kind kind, std::size_t count,
                     std::vector<record_run>& runs) {
  while (count > 0) {
    std::size_t taken = count;
    void* slots = owner->pool->take_run(kind, taken);
    if (slots == nullptr) {
      no_slot_left(kind);
    }
    runs.push_back({slots, taken});
    count -= taken;
  }
}

point_t* make_point(void* slot) { return init_point(::new (slot) point_t); }
vertex_t* make_vertex(void* slot) { return init_vertex(::new (slot) vertex_t); }

poly_t* make_poly(void* slot, void* list_slot) {
  return init_poly(::new (slot) poly_t,
                   [list_slot] { return pooled_list(list_slot, record_kind::vertex); });
}

object_t* new_object() {
  auto* op = malloc_record<object_t>();
  // The pool is part of the object: no memory for it is none for the object.
  void* pool = std::malloc(sizeof(record_pool));
  if (pool == nullptr) {
    std::free(op);
    op = nullptr;
  }
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  clear_links(op);
  op->name = nullptr;
  op->attrib = nullptr;
  op->pool = ::new (pool) record_pool;
  // The points list lives in the pool, so that it names the pool's rule.
  op->points = pooled_list(op->pool->take(record_kind::list), record_kind::point);
  FATAL_CHECK(op->points != nullptr, "op->points != NULL", kModule);
  op->polys = ll_new();
  FATAL_CHECK(op->polys != nullptr, "op->polys != NULL", kModule);
  return op;
}

void free_poly(poly_t* poly) {
  if (poly == nullptr) {
    return;
  }
  llist_t* vtx = poly->vtx;
  ll_free_nodes(vtx);
  std::free(poly->aux);
  if (ll_owner* rule = ll_rule(vtx)) {
    record_pool& pool = record_pool::of(rule);
    pool.release(record_kind::list, vtx);
    pool.release(record_kind::poly, poly);
  } else {
    std::free(vtx);
    std::free(poly);
  }
}

void return_spare_pool_memory(object_t* op) {
  if (op != nullptr && op->pool != nullptr) {
    op->pool->return_untouched_pages();
  }
}

void free_object(object_t* op) {
  if (op == nullptr) {
    return;
  }
  std::free(op->name);
  std::free(op->attrib);
  release_records(op);
  std::free(op->polys);
  op->pool->~record_pool();
  std::free(op->pool);
  std::free(op);
}

int32_t add_point(object_t* op, point_t* pt) {
  if (ll_append(op->points, pt) == 0) {
    return 0;
  }
  pt->index = op->points->count;
  return pt->index;
}

void set_name(object_t* op, const char* name) {
  FATAL_CHECK(op != nullptr, "op", kModule);
  FATAL_CHECK(name != nullptr, "name", kModule);
  replace_text(op->name, name);
}

void set_attrib(object_t* op, const char* attrib) {
  FATAL_CHECK(op != nullptr, "op", kModule);
  FATAL_CHECK(attrib != nullptr, "attrib", kModule);
  replace_text(op->attrib, attrib);
}

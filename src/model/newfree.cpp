#include "model/newfree.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "msg/fatal.h"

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
}  // namespace

point_t* new_point() {
  auto* ppt = malloc_record<point_t>();
  FATAL_CHECK(ppt != nullptr, "ppt != NULL", kModule);
  clear_links(ppt);
  ppt->index = 0;
  ppt->x = 0.0F;
  ppt->y = 0.0F;
  ppt->z = 0.0F;
  ppt->w = 1.0F;
  return ppt;
}

vertex_t* new_vertex() {
  auto* pvtx = malloc_record<vertex_t>();
  FATAL_CHECK(pvtx != nullptr, "pvtx != NULL", kModule);
  clear_links(pvtx);
  pvtx->pt = nullptr;
  return pvtx;
}

poly_t* new_poly() {
  auto* poly = malloc_record<poly_t>();
  FATAL_CHECK(poly != nullptr, "poly != NULL", kModule);
  clear_links(poly);
  poly->flag = 1;
  poly->code = 0;
  poly->aux = nullptr;
  poly->reserved = 0;
  poly->vtx = ll_new();
  FATAL_CHECK(poly->vtx != nullptr, "poly->vtx != NULL", kModule);
  return poly;
}

object_t* new_object() {
  auto* op = malloc_record<object_t>();
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  clear_links(op);
  op->name = nullptr;
  op->attrib = nullptr;
  op->points = ll_new();
  FATAL_CHECK(op->points != nullptr, "op->points != NULL", kModule);
  op->polys = ll_new();
  FATAL_CHECK(op->polys != nullptr, "op->polys != NULL", kModule);
  return op;
}

void free_poly(poly_t* poly) {
  if (poly == nullptr) {
    return;
  }
  ll_free_nodes(poly->vtx);
  std::free(poly->vtx);
  poly->vtx = nullptr;
  std::free(poly->aux);
  poly->aux = nullptr;
  std::free(poly);
}

void free_object(object_t* op) {
  if (op == nullptr) {
    return;
  }
  std::free(op->name);
  std::free(op->attrib);
  ll_free_nodes(op->points);
  std::free(op->points);
  lnode_t* node = op->polys->head;
  while (node != nullptr) {
    lnode_t* next = node->next;
    free_poly(ll_entry<poly_t>(node));
    node = next;
  }
  std::free(op->polys);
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

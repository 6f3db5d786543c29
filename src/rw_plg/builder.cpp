#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/llist.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "model/bulk.h"
#include "rw_plg/reader.h"

namespace plg_reader {
namespace {

void print_vertex_failure(const char* error, int32_t k, int32_t count, std::string_view word) {
  msg_print("%s", error);
  const std::string text(word);
  msg_print("reading vtx %d of %d (%s)\n", k, count, text.c_str());
}

// The first and last of a list's run of records once made.
struct list_run {
  lnode_t* head = nullptr;
  lnode_t* tail = nullptr;
  int32_t count = 0;
};

// Hands out the slots of a chunk's runs in order.
class slot_cursor {
 public:
  slot_cursor(const std::vector<record_run>& runs, std::size_t size) : runs_(runs), size_(size) {}
  void* next() {
    while (used_ == runs_[run_].count) {
      ++run_;
      used_ = 0;
    }
    return static_cast<std::byte*>(runs_[run_].slots) + size_ * used_++;
  }

 private:
  const std::vector<record_run>& runs_;
  std::size_t size_;
  std::size_t run_ = 0;
  std::size_t used_ = 0;
};

void append_to_run(list_run& run, lnode_t* node) {
  node->prev = run.tail;
  if (run.tail != nullptr) {
    run.tail->next = node;
  } else {
    run.head = node;
  }
  run.tail = node;
  ++run.count;
}

// Puts RUN behind the nodes of LIST.
void link_run(llist_t& list, const list_run& run) {
  if (run.head == nullptr) {
    return;
  }
  run.head->prev = list.tail;
  if (list.tail != nullptr) {
    list.tail->next = run.head;
  } else {
    list.head = run.head;
  }
  list.tail = run.tail;
  list.count += run.count;
}

}  // namespace

// The records of one chunk: what it adds, where their slots are, and the
// first and last of each list's run once made.
struct object_builder::chunk_plan {
  const parsed_lines* first = nullptr;  // the chunk's first piece
  std::size_t pieces = 0;               // the pieces of the chunk taken
  std::size_t first_point = 0;          // the file index of its first point
  std::vector<record_run> point_slots, vertex_slots, poly_slots, list_slots;
  list_run points, polys;
};

// The records of one stretch are made as those of a chunk of one piece: their
// slots taken in runs, then filled in order (the slots a record at a time
// would give, since nothing is released while the file is read).
bool object_builder::add(const parsed_lines& parsed) {
  const parsed_lines* stop = nullptr;
  chunk_plan plan;
  plan_chunk(&parsed, 1, plan, stop);
  make_points(plan);
  make_polys(plan);
  link_run(*op_.points, plan.points);
  link_run(*op_.polys, plan.polys);
  polys_ = op_.polys->count;
  return report_stop(parsed.stop, static_cast<int32_t>(points_.size()), polys_, n_, m_);
}

bool object_builder::add_chunks(const std::vector<parsed_window>& chunks, worker_team& team,
                                bool& last) {
  const parsed_lines* stop = nullptr;
  std::vector<chunk_plan> plans(chunks.size());
  for (std::size_t k = 0; k < chunks.size() && stop == nullptr; ++k) {
    plan_chunk(chunks[k].data(), chunks[k].size(), plans[k], stop);
  }
  team.run(plans.size(), [&](std::size_t k) { make_points(plans[k]); });
  team.run(plans.size(), [&](std::size_t k) { make_polys(plans[k]); });
  for (const chunk_plan& plan : plans) {
    link_run(*op_.points, plan.points);
    link_run(*op_.polys, plan.polys);
  }
  polys_ = op_.polys->count;
  last = stop != nullptr;
  return stop == nullptr ||
         report_stop(stop->stop, static_cast<int32_t>(points_.size()), polys_, n_, m_);
}

// Counts the COUNT pieces of a chunk from FIRST on up to the one that ends the
// reading (STOP) and takes the slots of their records.
void object_builder::plan_chunk(const parsed_lines* first, std::size_t count, chunk_plan& plan,
                                const parsed_lines*& stop) {
  std::size_t points = 0;
  std::size_t polys = 0;
  std::size_t corners = 0;
  plan.first = first;
  for (const parsed_lines& piece : std::span(first, count)) {
    ++plan.pieces;
    points += piece.xyz.size() / 3;
    polys += piece.codes.size();
    corners += piece.corners.size() - piece.codes.size();
    if (piece.last) {
      stop = &piece;
      break;
    }
  }
  plan.first_point = points_.size();
  points_.grow(points);
  reserve_records(&op_, record_kind::point, points, plan.point_slots);
  reserve_records(&op_, record_kind::poly, polys, plan.poly_slots);
  reserve_records(&op_, record_kind::list, polys, plan.list_slots);
  reserve_records(&op_, record_kind::vertex, corners, plan.vertex_slots);
}

void object_builder::make_points(chunk_plan& plan) {
  slot_cursor slots(plan.point_slots, sizeof(point_t));
  std::size_t index = plan.first_point;
  for (std::size_t p = 0; p < plan.pieces; ++p) {
    const std::vector<float>& xyz = plan.first[p].xyz;
    for (std::size_t k = 0; k < xyz.size(); k += 3, ++index) {
      point_t* pt = make_point(slots.next());
      pt->x = xyz[k];
      pt->y = xyz[k + 1];
      pt->z = xyz[k + 2];
      pt->index = static_cast<int32_t>(index + 1);
      points_.set(index, pt);
      append_to_run(plan.points, pt);
    }
  }
}

void object_builder::make_polys(chunk_plan& plan) {
  slot_cursor polys(plan.poly_slots, sizeof(poly_t));
  slot_cursor lists(plan.list_slots, sizeof(llist_t));
  slot_cursor vertices(plan.vertex_slots, sizeof(vertex_t));
  for (std::size_t p = 0; p < plan.pieces; ++p) {
    const int32_t* corner = plan.first[p].corners.data();
    for (const uint32_t code : plan.first[p].codes) {
      poly_t* poly = make_poly(polys.next(), lists.next());
      poly->code = code;
      const int32_t count = *corner++;
      list_run corners;
      for (int32_t k = 0; k < count; ++k) {
        vertex_t* vertex = make_vertex(vertices.next());
        vertex->pt = points_.at(static_cast<std::size_t>(*corner++));
        append_to_run(corners, vertex);
      }
      link_run(*poly->vtx, corners);
      append_to_run(plan.polys, poly);
    }
  }
}

bool report_stop(const stop_reason& stop, int32_t points, int32_t polys, int32_t n, int32_t m) {
  using kind = stop_reason::kind;
  switch (stop.what) {
    case kind::none:
      return true;
    case kind::end_of_input:
      print_premature_eof();
      if (points < n) {
        msg_print("reading point %d of %d\n", points + 1, n);
        return false;
      }
      break;
    case kind::bad_point:
      msg_print("Error: bad point line. point %d\n", points + 1);
      return false;
    case kind::no_count:
      msg_print("Error: reading poly num vertex\n");
      break;
    case kind::bad_count:
      msg_print("Error: converting poly num vertex\n");
      break;
    case kind::bad_vertex:
      print_vertex_failure(stop.error, stop.k, stop.count, stop.word);
      break;
  }
  msg_print("reading poly %d of %d\n", polys + 1, m);
  return false;
}

}  // namespace plg_reader

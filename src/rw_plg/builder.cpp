#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  // A string_view need not end in a NUL byte, which "%s" needs, hence the copy.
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
    // Steps over used-up and empty runs. With runs of 3 and 2 slots, the fourth call moves to the
    // second run and returns its slot 0. Callers may not ask for more slots than were reserved, as
    // nothing checks for the end of the runs.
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
  // An empty run must leave the list alone, or its null tail would overwrite the list's.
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

// The huge pages the runs of RUNS (slots of SIZE bytes) lie on, each one's
// part of them as a range of whole small pages, appended to PIECES.
struct page_piece {
  std::uintptr_t page;  // the huge page's number
  std::uintptr_t begin;
  std::uintptr_t end;
};
constexpr std::uintptr_t kSmallPage = 4096;
constexpr std::uintptr_t kHugeShift = 21;

void add_pieces(const std::vector<record_run>& runs, std::size_t size,
                std::vector<page_piece>& pieces) {
  for (const record_run& run : runs) {
    if (run.count == 0) {
      continue;
    }
    auto begin = reinterpret_cast<std::uintptr_t>(run.slots) & ~(kSmallPage - 1);
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(run.slots) + run.count * size + kSmallPage - 1) &
        ~(kSmallPage - 1);
    while (begin < end) {
      const std::uintptr_t page = begin >> kHugeShift;
      const std::uintptr_t stop = std::min(end, (page + 1) << kHugeShift);
      pieces.push_back({page, begin, stop});
      begin = stop;
    }
  }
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
  prepare_pages(plans, team);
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

// Makes the pages that the slots of PLANS lie on resident before the records
// are made, each huge page on one thread: threads that touch one fresh huge
// page at once would each clear a page of their own for it, and all but one
// would be thrown away.
void object_builder::prepare_pages(const std::vector<chunk_plan>& plans, worker_team& team) {
  std::vector<page_piece> pieces;
  for (const chunk_plan& plan : plans) {
    add_pieces(plan.point_slots, sizeof(point_t), pieces);
    add_pieces(plan.vertex_slots, sizeof(vertex_t), pieces);
    add_pieces(plan.poly_slots, sizeof(poly_t), pieces);
    add_pieces(plan.list_slots, sizeof(llist_t), pieces);
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const page_piece& a, const page_piece& b) { return a.begin < b.begin; });
  const std::size_t parts = std::min(plans.size(), pieces.size());
  team.run(parts, [&](std::size_t k) {
    std::size_t from = part_begin(pieces.size(), k, parts);
    std::size_t to = part_begin(pieces.size(), k + 1, parts);
    // A huge page's pieces stay together, with the part its first lies in.
    while (from > 0 && from < pieces.size() && pieces[from].page == pieces[from - 1].page) {
      ++from;
    }
    while (to > 0 && to < pieces.size() && pieces[to].page == pieces[to - 1].page) {
      ++to;
    }
    for (std::size_t i = from; i < to; ++i) {
      // A hint: where it fails, the records' first writes fault the pages in.
      madvise(reinterpret_cast<void*>(pieces[i].begin), pieces[i].end - pieces[i].begin,
              MADV_POPULATE_WRITE);
    }
  });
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

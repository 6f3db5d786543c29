/*
 * Cuts linked lists into consecutive stretches in one walk; the stored count only sets the stretch
 * length, while sizes and positions come from the nodes met.
 */
#include "cleanup/records.h"

#include <algorithm>

std::vector<list_stretch> stretches_of(const llist_t* list) {
  const auto count = static_cast<std::size_t>(std::max(list->count, 0));
  const std::size_t parts = parts_for(count);
  // Count 10 in 4 parts gives stretches of 2, 2, 2 and 4; the floor of 1 keeps the modulo below
  // defined when count is under parts.
  const std::size_t size = std::max<std::size_t>(count / parts, 1);
  std::vector<list_stretch> stretches;
  stretches.reserve(parts);
  std::size_t position = 0;
  for (lnode_t* node = list->head; node != nullptr; node = node->next, ++position) {
    // A stretch begins every SIZE nodes, the last taking the rest.
    if (position % size == 0 && stretches.size() < parts) {
      stretches.push_back({node, position, 0});
    }
    ++stretches.back().size;
  }
  return stretches;
}

object_stretches stretches_of(const object_t* op, worker_team* team) {
  object_stretches both;
  const auto large = [](const llist_t* list) {
    return static_cast<std::size_t>(std::max(list->count, 0)) >= kLargeInput;
  };
  // Each call fills a different member of both, so the two can run at once without a lock.
  const auto walk = [&](std::size_t k) {
    if (k == 0) {
      both.points = stretches_of(op->points);
    } else {
      both.polys = stretches_of(op->polys);
    }
  };
  if (large(op->points) && large(op->polys)) {
    run_in_parts(team, 2, walk);
  } else {
    walk(0);
    walk(1);
  }
  return both;
}

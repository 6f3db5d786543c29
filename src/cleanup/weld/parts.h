#pragma once
// Work split over threads, for the passes over large flat tables.
#include <cstddef>

#include "meshmend/run_parts.h"

// How many parts WORK items are worth splitting into: one per CPU the process
// may use (its CPU set and cgroup quota; at most 16), but none smaller than a
// few tens of thousands of items.
std::size_t parts_for(std::size_t work);

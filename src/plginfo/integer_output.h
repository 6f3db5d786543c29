#pragma once
// What PLG's integer output does to a mend: how many points the written
// integers merge (the count of meshmend's warning on truncation, from the
// library's own check), and the smallest power of ten as meshmend's -s that
// merges none.
#include <cstdint>
#include <optional>

#include "mend.h"
#include "meshmend/flat_mesh.h"

struct integer_output {
  int32_t merges = 0;          // points written on another point's integers
  std::optional<float> scale;  // the smallest -s 10^k (k >= 1) merging none; none when
                               // nothing merges, or when no scale up to 10^30 keeps them apart
};

// The integer output of MEND, made from MESH, written at scale 1.
integer_output integer_output_of(const flat_mesh& mesh, const mend_result& mend);

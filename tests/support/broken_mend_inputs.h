#pragma once
// Tables that break the flat mend's preconditions, each with the words of the
// fatal check it must end on; shared by the tests of the serial mend and of
// the mend in parts.
#include <cstdint>
#include <vector>

namespace broken_mend_inputs {

struct row {
  const char* name;
  std::vector<int32_t> start, corners;
  int32_t points;
  std::vector<uint32_t> survivor;
  const char* message;  // a regular expression
};

inline std::vector<row> rows() {
  return {
      {"corner past the points", {0, 3}, {0, 1, 3}, 3, {}, "0 <= corner < points"},
      {"negative corner", {0, 3}, {0, -1, 2}, 3, {0, 1, 2}, "0 <= corner < points"},
      {"last start past the corners", {0, 4}, {0, 1, 2}, 3, {}, "polygons fit the corners"},
      {"no first start", {}, {}, 0, {}, "polygons fit the corners"},
      {"starts going down", {0, 2, 1, 3}, {0, 1, 2}, 3, {}, "polygons fit the corners"},
      {"survivor table too short", {0, 3}, {0, 1, 2}, 3, {0, 1}, "survivor table fits"},
      {"survivor above its point", {0, 3}, {0, 1, 2}, 3, {0, 2, 2}, "survivor\\[k\\] <= k"},
      {"survivor welded itself", {0, 3}, {0, 2, 3}, 4, {0, 0, 1, 3}, "survivor\\[k\\] <= k"},
  };
}

}  // namespace broken_mend_inputs

#include "meshmend/pipeline.h"

#include <algorithm>
#include <cstdio>

#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/remove.h"
#include "meshmend/rw_plg.h"
#include "meshmend/weld.h"
#include "rw_plg/truncation.h"

namespace {
void print_counts(const char* which, const object_t& obj) {
  msg_print("%s Object contains %d points and %d faces\n", which, obj.points->count,
            obj.polys->count);
}

// A model whose units are too large for integer output comes out with its
// points heaped on a few positions: said on the error stream, so that the
// report and the status stay as they are.
void warn_of_truncation(int32_t clashes, const std::string& program) {
  if (clashes > 0) {
    std::fprintf(stderr,
                 "%s: warning: %d points share their integer coordinates with another point only "
                 "after truncation; scale the model up before mending\n",
                 program.c_str(), clashes);
  }
}
}  // namespace

int run_pipeline(const std::string& input, const std::string& output, float distance, float scale,
                 const std::string& program) {
  msg_print("Reading from %s\n", input.c_str());
  msg_print("Output to %s\n", output.c_str());
  object_ptr obj(read_plg(input.c_str()));
  if (!obj) {
    msg_print("Error Reading input file %s\n", input.c_str());
    return 2;
  }
  print_counts("Input", *obj);

  const int32_t welded = weld_points(obj.get(), static_cast<double>(distance));
  msg_print("Welded %d points\n", welded);

  // The three removal passes share their walks; their report is the same.
  const removal_counts removed = remove_after_weld(obj.get());
  msg_print("Remove repeat vertex references: ");
  msg_print("%d removed\n", removed.repeats);
  msg_print("Remove degenerate polygons: ");
  msg_print("%d removed\n", removed.degenerates);
  msg_print("Remove unused points: ");
  msg_print("%d removed\n", removed.unused);
  print_counts("Output", *obj);

  truncation_check check(static_cast<std::size_t>(std::max(obj->points->count, 0)), scale);
  if (write_plg(obj.get(), output.c_str(), scale, 1, &check) == 0) {
    return 4;
  }
  warn_of_truncation(check.clashes(), program);
  return 0;
}

// phases: meshmend's run on a PLG file step by step, with the time of each step.
//   phases DIST INFILE OUTFILE
// Makes the steps of `meshmend -d DIST INFILE OUTFILE` for a PLG input and
// output as the tool's pipeline makes them (read, weld, the removal passes,
// the write with the truncation check, the release of the object), with a
// short report on standard output and the tool's output file, then prints one
// line per step on the error stream: "phase NAME SECONDS". The time before
// main (loading, the runtime's start) is not in it: bench/run measures it as
// the whole run on a small file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "meshmend/model.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/remove.h"
#include "meshmend/rw_plg.h"
#include "meshmend/weld.h"
#include "rw_plg/truncation.h"

namespace {

using clock_type = std::chrono::steady_clock;

class stopwatch {
 public:
  void lap(const char* name) {
    const clock_type::time_point now = clock_type::now();
    laps_.emplace_back(name, std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  void print() const {
    for (const auto& [name, seconds] : laps_) {
      std::fprintf(stderr, "phase %s %.6f\n", name, seconds);
    }
  }

 private:
  clock_type::time_point last_ = clock_type::now();
  std::vector<std::pair<const char*, double>> laps_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: phases DIST INFILE OUTFILE\n");
    return 2;
  }
  const double distance = std::strtod(argv[1], nullptr);
  msg_open(nullptr);
  stopwatch watch;
  object_t* obj = read_plg(argv[2]);
  if (obj == nullptr) {
    msg_print("Error Reading input file %s\n", argv[2]);
    return 2;
  }
  watch.lap("read");
  msg_print("Input Object contains %d points and %d faces\n", obj->points->count,
            obj->polys->count);
  msg_print("Welded %d points\n", weld_points(obj, distance));
  watch.lap("weld");
  const removal_counts removed = remove_after_weld(obj);
  watch.lap("remove");
  msg_print("Removed %d repeats, %d degenerates, %d unused\n", removed.repeats, removed.degenerates,
            removed.unused);
  msg_print("Output Object contains %d points and %d faces\n", obj->points->count,
            obj->polys->count);
  truncation_check check(static_cast<std::size_t>(obj->points->count > 0 ? obj->points->count : 0),
                         1.0F);
  const int written = write_plg(obj, argv[3], 1.0F, 1, &check);
  const int32_t clashes = check.clashes();
  watch.lap("write");
  free_object(obj);
  watch.lap("release");
  msg_print("%d points clash after truncation\n", clashes);
  watch.print();
  return written != 0 ? 0 : 4;
}

// phases: meshmend's run on a PLG file step by step, with the time of each step.
//   phases DIST INFILE OUTFILE
// Makes the steps of `meshmend -d DIST INFILE OUTFILE` for a PLG input and
// output as the tool's pipeline makes them (read, weld, the removal passes,
// the write with the truncation check, the release of the object), on one
// team of threads after the read as the pipeline starts it, with a short
// report on standard output and the tool's output file, then prints two lines
// per step on the error stream: "phase NAME SECONDS" (wall time) and
// "cpu NAME USER SYSTEM" (the CPU seconds of every thread). The time before
// main (loading, the runtime's start) is not in it: bench/run measures it as
// the whole run on a small file.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "meshmend/model.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/remove.h"
#include "meshmend/rw_plg.h"
#include "meshmend/threads.h"
#include "meshmend/weld.h"
#include "rw_plg/truncation.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The user and system CPU seconds of the whole process so far.
std::pair<double, double> cpu_times() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

class stopwatch {
 public:
  void lap(const char* name) {
    const clock_type::time_point now = clock_type::now();
    const std::pair<double, double> cpu = cpu_times();
    laps_.push_back({name, std::chrono::duration<double>(now - last_).count(),
                     cpu.first - cpu_.first, cpu.second - cpu_.second});
    last_ = now;
    cpu_ = cpu;
  }
  void print() const {
    for (const lap_t& lap : laps_) {
      std::fprintf(stderr, "phase %s %.6f\n", lap.name, lap.wall);
    }
    for (const lap_t& lap : laps_) {
      std::fprintf(stderr, "cpu %s %.6f %.6f\n", lap.name, lap.user, lap.system);
    }
  }

 private:
  struct lap_t {
    const char* name;
    double wall;
    double user;
    double system;
  };
  clock_type::time_point last_ = clock_type::now();
  std::pair<double, double> cpu_ = cpu_times();
  std::vector<lap_t> laps_;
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
  // The pipeline's one team for the passes after the read.
  std::optional<worker_team> team;
  if (static_cast<std::size_t>(std::max(obj->points->count, 0)) >= kLargeInput &&
      usable_threads() > 1) {
    team.emplace(std::min(usable_threads(), kRecordPassThreads) - 1);
  }
  worker_team* const hands = team ? &*team : nullptr;
  msg_print("Welded %d points\n", weld_points_on(obj, distance, hands));
  watch.lap("weld");
  const removal_counts removed = remove_after_weld_on(obj, hands);
  watch.lap("remove");
  msg_print("Removed %d repeats, %d degenerates, %d unused\n", removed.repeats, removed.degenerates,
            removed.unused);
  msg_print("Output Object contains %d points and %d faces\n", obj->points->count,
            obj->polys->count);
  truncation_check check(static_cast<std::size_t>(obj->points->count > 0 ? obj->points->count : 0),
                         1.0F);
  // The object is released beside the output's sync and rename, as the
  // pipeline does; the release step is then what is left after the write.
  const int written = write_plg_on(obj, argv[3], 1.0F, 1, &check, hands,
                                   [&obj] { free_object(std::exchange(obj, nullptr)); });
  const int32_t clashes = check.clashes();
  watch.lap("write");
  team.reset();
  free_object(obj);
  watch.lap("release");
  msg_print("%d points clash after truncation\n", clashes);
  watch.print();
  return written != 0 ? 0 : 4;
}

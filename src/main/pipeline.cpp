#include "meshmend/pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "meshmend/formats.h"
#include "meshmend/mend_mesh.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/remove.h"
#include "meshmend/rw_plg.h"
#include "meshmend/threads.h"
#include "meshmend/weld.h"
#include "rw_plg/truncation.h"

// A PLG input is mended on the object records, any other on flat tables; the
// output is written from either, in the format its name asks for.

namespace {
// A file of at least this size is read on the run's team.
constexpr off_t kLargeFile = off_t{1} << 20;

void print_counts(const char* which, int32_t points, int32_t polys) {
  msg_print("%s Object contains %d points and %d faces\n", which, points, polys);
}

void print_removals(int32_t repeats, int32_t degenerates, int32_t unused) {
  msg_print("Remove repeat vertex references: ");
  msg_print("%d removed\n", repeats);
  msg_print("Remove degenerate polygons: ");
  msg_print("%d removed\n", degenerates);
  msg_print("Remove unused points: ");
  msg_print("%d removed\n", unused);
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

// Double coordinates written in a format of 32-bit floats.
void warn_of_rounding(int32_t rounded, const std::string& program, const std::string& output) {
  if (rounded > 0) {
    std::fprintf(stderr, "%s: warning: %d points of %s have coordinates rounded to 32-bit floats\n",
                 program.c_str(), rounded, output.c_str());
  }
}

// What the reader of INPUT read and the tool does not keep, named once.
void warn_of_dropped(const std::vector<std::string>& dropped, const std::string& program,
                     const std::string& input) {
  if (dropped.empty()) {
    return;
  }
  std::string list;
  for (std::size_t k = 0; k < dropped.size(); ++k) {
    if (k > 0) {
      list += k + 1 == dropped.size() ? " and " : ", ";
    }
    list += dropped[k];
  }
  std::fprintf(stderr, "%s: warning: the %s of %s are not kept\n", program.c_str(), list.c_str(),
               input.c_str());
}

// Writes OBJ as PLG (a large one on TEAM when given), then warns of
// truncation. The object is released once written, beside the sync and
// rename of the output. Returns the run's status.
int write_as_plg(object_ptr& obj, const std::string& output, float scale,
                 const std::string& program, worker_team* team = nullptr) {
  truncation_check check(static_cast<std::size_t>(std::max(obj->points->count, 0)), scale);
  if (write_plg_on(obj.get(), output.c_str(), scale, 1, &check, team, [&obj] { obj.reset(); }) ==
      0) {
    return 4;
  }
  warn_of_truncation(check.clashes(), program);
  return 0;
}

// Writes MESH in FORMAT, then warns of rounding. Returns the run's status.
int write_as(const mesh_data& mesh, const std::string& output, mesh_format format, float scale,
             const std::string& program, worker_team* team = nullptr) {
  write_stats stats;
  if (write_mesh_file(mesh, output.c_str(), format, static_cast<double>(scale), stats, team) == 0) {
    return 4;
  }
  warn_of_rounding(stats.rounded_points, program, output);
  return 0;
}

int run_on_records(const std::string& input, const std::string& output, float distance, float scale,
                   const std::string& program) {
  object_ptr obj(read_plg(input.c_str()));
  if (!obj) {
    msg_print("Error Reading input file %s\n", input.c_str());
    return 2;
  }
  print_counts("Input", obj->points->count, obj->polys->count);
  // One team for the passes after the reading, started only for a mesh large
  // enough to be shared out, of at most kRecordPassThreads threads.
  std::optional<worker_team> team;
  if (static_cast<std::size_t>(std::max(obj->points->count, 0)) >= kLargeInput &&
      usable_threads() > 1) {
    team.emplace(std::min(usable_threads(), kRecordPassThreads) - 1);
  }
  worker_team* const hands = team ? &*team : nullptr;
  const int32_t welded = weld_points_on(obj.get(), static_cast<double>(distance), hands);
  msg_print("Welded %d points\n", welded);
  // The three removal passes share their walks; their report is the same.
  const removal_counts removed = remove_after_weld_on(obj.get(), hands);
  print_removals(removed.repeats, removed.degenerates, removed.unused);
  print_counts("Output", obj->points->count, obj->polys->count);

  const mesh_format format = format_of(output);
  if (format == mesh_format::plg) {
    return write_as_plg(obj, output, scale, program, hands);
  }
  const mesh_data mesh = mesh_of_object(*obj);
  obj.reset();
  const int status = write_as(mesh, output, format, scale, program);
  if (status == 0) {
    warn_of_dropped(mesh.dropped, program, input);
  }
  return status;
}

int run_on_tables(const std::string& input, mesh_format in_format, const std::string& output,
                  float distance, float scale, const std::string& program) {
  // One team for the read, the mend and the write, started for a file or a
  // mesh large enough to be shared out.
  std::optional<worker_team> team;
  const auto start_team = [&team] {
    if (!team && usable_threads() > 1) {
      team.emplace(usable_threads() - 1);
    }
  };
  struct stat st {};
  if (stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kLargeFile) {
    start_team();
  }
  mesh_data mesh;
  if (!read_mesh_file(input.c_str(), in_format, mesh, team ? &*team : nullptr)) {
    msg_print("Error Reading input file %s\n", input.c_str());
    return 2;
  }
  print_counts("Input", mesh.points(), mesh.polygons());
  if (static_cast<std::size_t>(std::max(mesh.points(), 0)) >= kLargeInput) {
    start_team();
  }
  worker_team* const hands = team ? &*team : nullptr;
  // Without a team the serial mend, which does less work on one CPU.
  const mend_counts counts = hands != nullptr
                                 ? mend_mesh_on(mesh, static_cast<double>(distance), hands)
                                 : mend_mesh(mesh, static_cast<double>(distance));
  msg_print("Welded %d points\n", counts.welded);
  print_removals(counts.repeats, counts.degenerates, counts.unused);
  print_counts("Output", mesh.points(), mesh.polygons());

  const mesh_format format = format_of(output);
  int status = 0;
  if (format == mesh_format::plg) {
    // Point records hold floats: a double beyond their range would be written
    // as the largest number the writer can form, not as itself.
    const int32_t beyond = points_beyond_range(mesh, format, static_cast<double>(scale));
    if (beyond > 0) {
      msg_print("Error writing file %s: %d points lie beyond the range of its coordinates\n",
                output.c_str(), beyond);
      return 4;
    }
    object_ptr obj = object_of_mesh(mesh);
    status = write_as_plg(obj, output, scale, program);
  } else {
    status = write_as(mesh, output, format, scale, program, hands);
  }
  if (status == 0) {
    warn_of_dropped(mesh.dropped, program, input);
  }
  return status;
}
}  // namespace

int run_pipeline(const std::string& input, const std::string& output, float distance, float scale,
                 const std::string& program) {
  msg_print("Reading from %s\n", input.c_str());
  msg_print("Output to %s\n", output.c_str());
  const mesh_format format = format_of(input);
  if (format == mesh_format::plg) {
    return run_on_records(input, output, distance, scale, program);
  }
  return run_on_tables(input, format, output, distance, scale, program);
}

// plginfo: reads one mesh file (PLG, STL, OBJ, PLY or OFF) with meshmend's
// readers and reports what the mesh needs and what meshmend would do to it at a
// series of distances.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <variant>

#include "analysis.h"
#include "input.h"
#include "meshmend/fatal.h"
#include "meshmend/out_file.h"
#include "options.h"
#include "report.h"

namespace {

// The curve's rows are the steps before the last two: the mend at the chosen
// distance, and the end.
void show_progress(int step, int steps) {
  const int rows = steps - 2;
  if (step < rows) {
    std::fprintf(stderr, "\rplginfo: welding row %d of the curve's %d", step + 1, rows);
  } else if (step == rows) {
    std::fprintf(stderr, "\r%*s\rplginfo: mending at the chosen distance", 48, "");
  } else {
    std::fprintf(stderr, "\r%*s\r", 48, "");
  }
}

// "plginfo: cannot WHAT NAME: the system's words".
void file_error(const char* what, const std::string& name, int error) {
  std::fprintf(stderr, "plginfo: cannot %s %s: %s\n", what, name.c_str(),
               std::strerror(error != 0 ? error : EIO));
}

// Writes NAME atomically with WRITE; false after the error line.
bool write_output(const std::string& name, const std::function<void(std::FILE*)>& write) {
  int error = 0;
  out_file out = out_file::open(name.c_str(), true, error);
  if (out.stream() == nullptr) {
    file_error("open", name, error);
    return false;
  }
  write(out.stream());
  error = out.commit();
  if (error != 0) {
    file_error("write", name, error);
    return false;
  }
  return true;
}

// The warning of points merged by integer output at the chosen distance.
void warn_of_integers(const std::string& shown, const mesh_report& r) {
  if (!r.integer_at_distance || r.integer_at_distance->merges == 0) {
    return;
  }
  const integer_output& out = *r.integer_at_distance;
  std::fprintf(stderr,
               "plginfo: warning: meshmend's integer output of %s at -d %s would merge %d "
               "points; %s\n",
               shown.c_str(), distance_text(r.distance).c_str(), out.merges,
               out.scale ? ("scale the model up with -s " + distance_text(*out.scale)).c_str()
                         : "no scale up to 1e30 keeps them apart");
}

// The report made as the options ask: the mend at the given distance alone
// when only --check or --map needs it, the whole analysis otherwise.
mesh_report report_of(const info_input& input, const info_options& options) {
  // Only PLG output holds integer coordinates; the other writers keep the values.
  const output_coords coords =
      input.format == mesh_format::plg ? output_coords::integers : output_coords::as_read;
  const bool mend_only = options.distance && options.quiet && !options.json && options.svg.empty();
  return std::visit(
      [&](const auto& mesh) {
        if (mend_only) {
          return analyse_at(mesh, *options.distance, coords);
        }
        const bool progress = isatty(STDERR_FILENO) != 0 && mesh.points() >= 200000;
        return analyse(mesh, options.distance, progress ? show_progress : nullptr, coords);
      },
      input.mesh);
}

// The run after the options; the status as documented without --check.
int run_with(const info_options& options) {
  // The mesh, read as meshmend reads it, and its analysis; the input goes
  // before the reports are made.
  info_input input;
  if (!read_input(options.input, input)) {
    return 2;
  }
  const mesh_report report = report_of(input, options);
  input = {};
  // The files asked for, each replaced atomically, then the report itself.
  const std::string shown = options.input == "-" ? "(standard input)" : options.input;
  bool written = true;
  if (!options.svg.empty()) {
    written = write_output(options.svg, [&](std::FILE* fp) { write_svg(fp, shown, report); });
  }
  if (!options.map.empty()) {
    written = write_output(options.map, [&](std::FILE* fp) { write_map(fp, report); }) && written;
  }
  if (!options.quiet) {
    warn_of_integers(shown, report);
    errno = 0;
    if (options.json) {
      write_json(stdout, shown, report);
    } else {
      write_text(stdout, shown, report);
    }
    const int failed = std::ferror(stdout) != 0 ? errno : 0;
    if (std::fflush(stdout) != 0 || failed != 0 || std::ferror(stdout) != 0) {
      file_error("write", "standard output", failed != 0 ? failed : errno);
      written = false;
    }
  }
  // A failed output outranks the answer of --check.
  if (!written) {
    return 4;
  }
  return options.check && report.changes() ? 1 : 0;
}

int run(int argc, char** argv) {
  // The options: help, version and errors end the run here.
  info_options options;
  std::string text;
  switch (parse_options(argc, argv, options, text)) {
    case parse_outcome::done:
      std::fputs(text.c_str(), stdout);
      return 0;
    case parse_outcome::error:
      std::fputs(text.c_str(), stderr);
      return options.check ? 2 : 1;
    case parse_outcome::run:
      break;
  }
  // With --check, 1 is kept for "meshmend would change the file": every
  // failure is 2 (a fatal end stays 3).
  const int status = run_with(options);
  return options.check && status > 1 ? 2 : status;
}

}  // namespace

int main(int argc, char** argv) {
  // Large tables (the curve's rows make and drop many, on several threads)
  // come from the system and go back to it when freed, rather than staying
  // in the allocator's arenas after the first one is freed: the peak memory
  // stays that of the tables alive at once.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Exhausted memory, in any thread, ends the run as meshmend's does: the
  // fatal assertion with status 3, and no output's temporary left behind.
  fatal_on_out_of_memory();
  // What is still thrown as std::bad_alloc (an array length past any size)
  // ends the same way, once the outputs' temporaries are gone.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal_out_of_memory();
  }
}

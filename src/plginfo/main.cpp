// plginfo: reads one mesh file (PLG, STL, OBJ, PLY or OFF) with meshmend's
// readers and reports what the mesh needs and what meshmend would do to it at a
// series of distances.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

void show_progress(int step, int steps) {
  std::fprintf(stderr, "\rplginfo: weld %d of %d", step + 1, steps);
  if (step + 1 == steps) {
    std::fprintf(stderr, "\r%*s\r", 40, "");
  }
}

// Writes NAME atomically with WRITE; false after "Error %d opening/writing file %s".
bool write_output(const std::string& name, const std::function<void(std::FILE*)>& write) {
  int error = 0;
  out_file out = out_file::open(name.c_str(), true, error);
  if (out.stream() == nullptr) {
    std::fprintf(stderr, "Error %d opening file %s\n", error, name.c_str());
    return false;
  }
  write(out.stream());
  error = out.commit();
  if (error != 0) {
    std::fprintf(stderr, "Error %d writing file %s\n", error, name.c_str());
    return false;
  }
  return true;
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
      return 1;
    case parse_outcome::run:
      break;
  }
  // The mesh, read as meshmend reads it, and its analysis; the input goes
  // before the reports are made.
  info_input input;
  if (!read_input(options.input, input)) {
    return 2;
  }
  // Only PLG output holds integer coordinates; the other writers keep the values.
  const output_coords coords =
      input.format == mesh_format::plg ? output_coords::integers : output_coords::as_read;
  const mesh_report report = std::visit(
      [&](const auto& mesh) {
        const bool progress = isatty(STDERR_FILENO) != 0 && mesh.points() >= 200000;
        return analyse(mesh, options.distance, progress ? show_progress : nullptr, coords);
      },
      input.mesh);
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
    if (options.json) {
      write_json(stdout, shown, report);
    } else {
      write_text(stdout, shown, report);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "Error %d writing standard output\n", errno);
      written = false;
    }
  }
  // A failed output outranks the answer of --check.
  if (!written) {
    return 4;
  }
  return options.check && report.changes() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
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

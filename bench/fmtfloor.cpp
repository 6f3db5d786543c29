// fmtfloor: the floor of a run on a format other than PLG. Reads IN and writes
// OUT with the library's own reader and writer of the format each name's
// extension gives, with nothing in between: no weld, no removals.
//   fmtfloor [--team] IN OUT
//   fmtfloor [--team] --read-only IN
// With --team the reading and the writing run on a team of all usable threads,
// as meshmend runs them on a large file; the difference between meshmend's
// time and this one is then the time of its mend and its report. --read-only
// reads IN and writes nothing: with a run on the mended mesh, it parts the
// reading of a run's input from the writing of its (smaller) output.
// Exit status 0, 1 when reading or writing failed (the reason on standard output).
#include <cstdio>
#include <cstring>
#include <optional>

#include "meshmend/formats.h"
#include "meshmend/threads.h"

int main(int argc, char** argv) {
  int at = 1;
  const bool on_team = at < argc && std::strcmp(argv[at], "--team") == 0;
  at += on_team ? 1 : 0;
  const bool read_only = at < argc && std::strcmp(argv[at], "--read-only") == 0;
  at += read_only ? 1 : 0;
  if (argc - at != (read_only ? 1 : 2)) {
    std::fprintf(stderr,
                 "usage: fmtfloor [--team] IN OUT\n       fmtfloor [--team] --read-only IN\n");
    return 2;
  }
  const char* const in_name = argv[at];
  const char* const out_name = read_only ? nullptr : argv[at + 1];
  const mesh_format in = format_of(in_name);
  const mesh_format out = read_only ? in : format_of(out_name);
  if (in == mesh_format::plg || out == mesh_format::plg) {
    std::fprintf(stderr, "fmtfloor: PLG has its own floor (floor)\n");
    return 2;
  }
  std::optional<worker_team> team;
  if (on_team && usable_threads() > 1) {
    team.emplace(usable_threads() - 1);
  }
  worker_team* const hands = team ? &*team : nullptr;
  mesh_data mesh;
  if (!read_mesh_file(in_name, in, mesh, hands)) {
    return 1;
  }
  if (read_only) {
    return 0;
  }
  write_stats stats;
  return write_mesh_file(mesh, out_name, out, 1.0, stats, hands) == 1 ? 0 : 1;
}

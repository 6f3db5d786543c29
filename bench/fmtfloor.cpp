// fmtfloor: the floor of a run on a format other than PLG. Reads IN and writes
// OUT with the library's own reader and writer of the format each name's
// extension gives, with nothing in between: no weld, no removals.
//   fmtfloor IN OUT
// Exit status 0, 1 when reading or writing failed (the reason on standard output).
#include <cstdio>

#include "meshmend/formats.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fmtfloor IN OUT\n");
    return 2;
  }
  const mesh_format in = format_of(argv[1]);
  const mesh_format out = format_of(argv[2]);
  if (in == mesh_format::plg || out == mesh_format::plg) {
    std::fprintf(stderr, "fmtfloor: PLG has its own floor (floor)\n");
    return 2;
  }
  mesh_data mesh;
  if (!read_mesh_file(argv[1], in, mesh)) {
    return 1;
  }
  write_stats stats;
  return write_mesh_file(mesh, argv[2], out, 1.0, stats) == 1 ? 0 : 1;
}

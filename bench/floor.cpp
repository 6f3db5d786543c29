// floor: the least work a PLG mend can do, as the budget for a whole run.
//   floor INFILE OUTFILE
// Reads and writes the mesh as plgflat.h does (one read, from_chars into flat
// arrays, one buffer written at once) with nothing in between: no welding, no
// records.
#include <cstdio>

#include "plgflat.h"

using namespace plgflat;

int main(int argc, char** argv) {
  mesh m;
  if (!load_mesh(argc, argv, "floor", m)) {
    return 2;
  }
  std::printf("floor: %zu points, %zu polygons\n", m.coords.size() / 3, m.codes.size());
  return write_file(argv[2], format(m)) ? 0 : 4;
}

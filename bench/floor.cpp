// floor: the least work a PLG mend can do, as the budget for a whole run.
//   floor [--sync] INFILE OUTFILE
// Reads and writes the mesh as plgflat.h does (one read, from_chars into flat
// arrays, one buffer written at once) with nothing in between: no welding, no
// records. With --sync the output is written as meshmend must write it, into
// a temporary beside the target, synced and renamed over it; without, the
// target is overwritten in place and not synced.
#include <cstdio>
#include <cstring>

#include "plgflat.h"

using namespace plgflat;

int main(int argc, char** argv) {
  const bool synced = argc > 1 && std::strcmp(argv[1], "--sync") == 0;
  if (synced) {
    --argc;
    ++argv;
  }
  mesh m;
  if (!load_mesh(argc, argv, "floor", m)) {
    return 2;
  }
  std::printf("floor: %zu points, %zu polygons\n", m.coords.size() / 3, m.codes.size());
  const std::string text = format(m);
  return (synced ? write_file_synced(argv[2], text) : write_file(argv[2], text)) ? 0 : 4;
}

// gen: writes a deterministic benchmark input in PLG form and prints the weld
// distance to use with it.
//   gen [--stats] KIND POINTS SEED OUTFILE
// KIND is soup, plane or clean; POINTS the approximate point count ("1e6" or
// "1000000"). Standard output gets the distance on the first line; with --stats
// a second line "points N polys M mended_points P mended_polys Q" follows, where
// P and Q are the counts a correct mend leaves (P is -1 when unknown).
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "meshgen.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: gen [--stats] soup|plane|clean POINTS SEED OUTFILE\n");
  return 2;
}

bool parse_count(std::string_view text, int64_t& count) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= 1.0) || value > 1e12) {
    return false;
  }
  count = std::llround(value);
  return true;
}

bool parse_seed(std::string_view text, uint64_t& seed) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
  return ec == std::errc() && end == text.data() + text.size();
}

// Writes the text in chunks so a large file never sits in memory whole.
bool write_file(const meshgen::flat_mesh& mesh, const char* path, std::string_view comment) {
  std::FILE* fp = std::fopen(path, "wb");
  if (fp == nullptr) {
    std::fprintf(stderr, "gen: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = true;
  auto drain = [&](std::string& text) {
    ok = ok && std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    text.clear();
  };
  std::string text;
  constexpr std::size_t kChunk = std::size_t{1} << 22;
  text.reserve(kChunk + 256);
  meshgen::write_plg_text(mesh, text, drain, kChunk, comment);
  drain(text);
  ok = std::fclose(fp) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "gen: error writing %s\n", path);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--stats") == 0) {
    stats = true;
    first = 2;
  }
  if (argc - first != 4) {
    return usage();
  }
  meshgen::mesh_kind kind{};
  int64_t points = 0;
  uint64_t seed = 0;
  if (!meshgen::parse_kind(argv[first], kind) || !parse_count(argv[first + 1], points) ||
      !parse_seed(argv[first + 2], seed)) {
    return usage();
  }
  const meshgen::flat_mesh mesh = meshgen::generate(kind, points, seed);
  const std::string comment = std::string("benchmark mesh: ") + meshgen::kind_name(kind) +
                              ", about " + argv[first + 1] + " points, seed " + argv[first + 2];
  if (!write_file(mesh, argv[first + 3], comment)) {
    return 1;
  }
  std::printf("%g\n", mesh.weld_distance);
  if (stats) {
    std::printf("points %zu polys %zu mended_points %" PRId64 " mended_polys %" PRId64 "\n",
                mesh.point_count(), mesh.poly_count(), mesh.mended_points, mesh.mended_polys);
  }
  return 0;
}

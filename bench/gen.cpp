// gen: writes a deterministic benchmark input and prints the weld distance to
// use with it.
//   gen [--stats] [--ascii] KIND POINTS SEED OUTFILE
// KIND is soup, plane or clean; POINTS the approximate point count ("1e6" or
// "1000000"). OUTFILE's extension chooses the format, as meshmend reads it:
// .stl binary STL, .ply binary little-endian PLY, .obj, .off, any other PLG;
// --ascii makes .stl and .ply files text. Every format holds the same mesh. Standard output gets
// the distance on the first line; with --stats a second line "points N polys M mended_points P
// mended_polys Q" follows, where P and Q are the counts a correct mend leaves (P is -1 when
// unknown).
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
  std::fprintf(stderr, "usage: gen [--stats] [--ascii] soup|plane|clean POINTS SEED OUTFILE\n");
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

// Whether NAME ends in EXTENSION (lower case, with its dot), in any case.
bool ends_in(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - extension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c =
        tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != extension[i]) {
      return false;
    }
  }
  return true;
}

meshgen::file_format format_of(std::string_view path, bool ascii) {
  using meshgen::file_format;
  if (ends_in(path, ".stl")) {
    return ascii ? file_format::stl_ascii : file_format::stl;
  }
  if (ends_in(path, ".ply")) {
    return ascii ? file_format::ply_ascii : file_format::ply;
  }
  if (ends_in(path, ".obj")) {
    return file_format::obj;
  }
  if (ends_in(path, ".off")) {
    return file_format::off;
  }
  return file_format::plg;
}

// Writes the file in chunks so a large one never sits in memory whole.
bool write_file(const meshgen::flat_mesh& mesh, meshgen::file_format format, const char* path,
                std::string_view comment) {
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
  meshgen::write_mesh_text(mesh, format, text, drain, kChunk, comment);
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
  bool ascii = false;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--stats") == 0) {
      stats = true;
    } else if (std::strcmp(argv[first], "--ascii") == 0) {
      ascii = true;
    } else {
      break;
    }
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
  const meshgen::file_format format = format_of(argv[first + 3], ascii);
  if (!write_file(mesh, format, argv[first + 3], comment)) {
    return 1;
  }
  std::printf("%g\n", mesh.weld_distance);
  if (stats) {
    // An STL reader makes every corner a point of its own.
    const bool stl =
        format == meshgen::file_format::stl || format == meshgen::file_format::stl_ascii;
    const std::size_t points_read = stl ? 3 * mesh.poly_count() : mesh.point_count();
    std::printf("points %zu polys %zu mended_points %" PRId64 " mended_polys %" PRId64 "\n",
                points_read, mesh.poly_count(), mesh.mended_points, mesh.mended_polys);
  }
  return 0;
}

// The PLY writer: a header naming one vertex element (x, y, z as float or
// double as the mesh's precision says) and one face element (a corner list of
// uchar count, or int count when some polygon has more than 255 corners, and
// int items), then the records, binary little-endian or text, gathered in
// chunks of about a megabyte for few large writes.
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "meshmend/fatal.h"
#include "rw_ply/rw_ply.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kRecordRoom = 128;  // more than one vertex line or one corner takes

class chunk_writer {
 public:
  explicit chunk_writer(std::FILE* fp) : fp_(fp), data_(kChunk + kRecordRoom) {}

  // Space for at least kRecordRoom bytes; hand back the end of what was put there.
  char* room() {
    if (used_ > kChunk) {
      flush();
    }
    return data_.data() + used_;
  }
  void done(char* end) { used_ = static_cast<std::size_t>(end - data_.data()); }

  void put(const std::string& text) {
    flush();
    ok_ = std::fwrite(text.data(), 1, text.size(), fp_) == text.size() && ok_;
  }
  bool finish() {
    flush();
    return ok_ && std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
  }

 private:
  void flush() {
    if (used_ > 0) {
      ok_ = std::fwrite(data_.data(), 1, used_, fp_) == used_ && ok_;
      used_ = 0;
    }
  }

  std::FILE* fp_;
  std::vector<char> data_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

template <class U>
char* put_le(char* p, U v) {
  for (std::size_t k = 0; k < sizeof(U); ++k) {
    *p++ = static_cast<char>(static_cast<unsigned char>(v >> (8 * k)));
  }
  return p;
}

int32_t largest_polygon(const mesh_data& mesh) {
  int32_t largest = 0;
  for (std::size_t p = 0; p + 1 < mesh.start.size(); ++p) {
    const int32_t n = mesh.start[p + 1] - mesh.start[p];
    FATAL_CHECK(n >= 0, "mesh.start[p] <= mesh.start[p + 1]", "rw_ply");
    largest = n > largest ? n : largest;
  }
  return largest;
}

std::string header(const mesh_data& mesh, bool int_counts) {
  const char* type = mesh.precision == coord_type::f64 ? "double" : "float";
  std::string h = "ply\nformat ";
  h += mesh.ascii ? "ascii" : "binary_little_endian";
  h += " 1.0\ncomment meshmend\nelement vertex " + std::to_string(mesh.points()) + "\n";
  for (const char* axis : {"x", "y", "z"}) {
    h += std::string("property ") + type + " " + axis + "\n";
  }
  h += "element face " + std::to_string(mesh.polygons()) + "\n";
  h += int_counts ? "property list int int vertex_indices\n"
                  : "property list uchar int vertex_indices\n";
  h += "end_header\n";
  return h;
}

void write_points(chunk_writer& w, const mesh_data& mesh, double scale) {
  const bool f64 = mesh.precision == coord_type::f64;
  for (std::size_t k = 0; k + 2 < mesh.xyz.size(); k += 3) {
    char* p = w.room();
    for (std::size_t c = 0; c < 3; ++c) {
      const double v = scale == 1.0 ? mesh.xyz[k + c] : mesh.xyz[k + c] * scale;
      if (mesh.ascii) {
        if (c > 0) {
          *p++ = ' ';
        }
        p = f64 ? std::to_chars(p, p + 32, v).ptr
                : std::to_chars(p, p + 32, static_cast<float>(v)).ptr;
      } else if (f64) {
        p = put_le(p, std::bit_cast<uint64_t>(v));
      } else {
        p = put_le(p, std::bit_cast<uint32_t>(static_cast<float>(v)));
      }
    }
    if (mesh.ascii) {
      *p++ = '\n';
    }
    w.done(p);
  }
}

void write_polygons(chunk_writer& w, const mesh_data& mesh, bool int_counts) {
  for (std::size_t poly = 0; poly + 1 < mesh.start.size(); ++poly) {
    const auto first = static_cast<std::size_t>(mesh.start[poly]);
    const auto last = static_cast<std::size_t>(mesh.start[poly + 1]);
    const int32_t n = mesh.start[poly + 1] - mesh.start[poly];
    char* p = w.room();
    if (mesh.ascii) {
      p = std::to_chars(p, p + 16, n).ptr;
    } else if (int_counts) {
      p = put_le(p, static_cast<uint32_t>(n));
    } else {
      *p++ = static_cast<char>(static_cast<unsigned char>(n));
    }
    w.done(p);
    for (std::size_t k = first; k < last; ++k) {
      p = w.room();
      if (mesh.ascii) {
        *p++ = ' ';
        p = std::to_chars(p, p + 16, mesh.corners[k]).ptr;
      } else {
        p = put_le(p, static_cast<uint32_t>(mesh.corners[k]));
      }
      w.done(p);
    }
    if (mesh.ascii) {
      p = w.room();
      *p++ = '\n';
      w.done(p);
    }
  }
}

}  // namespace

coord_type ply_write_precision(const mesh_data& mesh) { return mesh.precision; }

bool write_ply(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats) {
  FATAL_CHECK(fp != nullptr, "fp != NULL", "rw_ply");
  FATAL_CHECK(mesh.xyz.size() % 3 == 0 && !mesh.start.empty() && mesh.start.front() == 0 &&
                  static_cast<std::size_t>(mesh.start.back()) == mesh.corners.size(),
              "mesh.start matches mesh.corners", "rw_ply");
  (void)stats;  // every coordinate is written at the mesh's own precision
  const bool int_counts = largest_polygon(mesh) > 255;
  chunk_writer w(fp);
  w.put(header(mesh, int_counts));
  write_points(w, mesh, scale);
  write_polygons(w, mesh, int_counts);
  return w.finish();
}

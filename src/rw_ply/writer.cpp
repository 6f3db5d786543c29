// The PLY writer: a header naming one vertex element (x, y, z as float or
// double as the mesh's precision says) and one face element (a corner list of
// uchar count, or int count when some polygon has more than 255 corners, and
// int items), then the records, binary little-endian or text, gathered in
// chunks of about a megabyte for few large writes.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/out_file.h"
#include "meshmend/threads.h"
#include "rw_ply/rw_ply.h"
#include "threads/batches.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kRecordRoom = 128;  // more than one vertex line or one corner takes
// Bytes handed to an output file between two requests to start its writeback.
constexpr std::size_t kWritebackBytes = std::size_t{1} << 22;

// With the output file FILE behind the stream, asks it every few MiB to start
// writing them to the disk, so that its sync at the end has less to wait for.
class chunk_writer {
 public:
  chunk_writer(std::FILE* fp, const out_file* file)
      : fp_(fp), file_(file), data_(kChunk + kRecordRoom) {}

  // Space for at least kRecordRoom bytes; hand back the end of what was put there.
  char* room() {
    if (used_ > kChunk) {
      flush();
    }
    return data_.data() + used_;
  }
  void done(char* end) { used_ = static_cast<std::size_t>(end - data_.data()); }

  void put(const std::string& text) { put(text.data(), text.size()); }
  // BYTES written as they are, after what is collected.
  void put(const char* bytes, std::size_t size) {
    flush();
    write(bytes, size);
  }
  bool finish() {
    flush();
    return ok_ && std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
  }

 private:
  void flush() {
    if (used_ > 0) {
      write(data_.data(), used_);
      used_ = 0;
    }
  }

  void write(const char* bytes, std::size_t size) {
    ok_ = std::fwrite(bytes, 1, size, fp_) == size && ok_;
    unsynced_ += size;
    if (ok_ && file_ != nullptr && unsynced_ >= kWritebackBytes) {
      file_->start_writeback();
      unsynced_ = 0;
    }
  }

  std::FILE* fp_;
  const out_file* file_;
  std::vector<char> data_;
  std::size_t used_ = 0;
  std::size_t unsynced_ = 0;  // bytes written since the last writeback request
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

// Point K's record at P (write_points puts them one after the other); returns its end.
char* put_point(char* p, const mesh_data& mesh, std::size_t k, double scale) {
  const bool f64 = mesh.precision == coord_type::f64;
  for (std::size_t c = 0; c < 3; ++c) {
    const double v = scale == 1.0 ? mesh.xyz[3 * k + c] : mesh.xyz[3 * k + c] * scale;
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
  return p;
}

void write_points(chunk_writer& w, const mesh_data& mesh, double scale) {
  for (std::size_t k = 0; k < mesh.xyz.size() / 3; ++k) {
    w.done(put_point(w.room(), mesh, k, scale));
  }
}

// Polygon POLY's record at P, as write_polygons puts it; returns its end.
char* put_polygon(char* p, const mesh_data& mesh, std::size_t poly, bool int_counts) {
  const auto first = static_cast<std::size_t>(mesh.start[poly]);
  const auto last = static_cast<std::size_t>(mesh.start[poly + 1]);
  const int32_t n = mesh.start[poly + 1] - mesh.start[poly];
  if (mesh.ascii) {
    p = std::to_chars(p, p + 16, n).ptr;
  } else if (int_counts) {
    p = put_le(p, static_cast<uint32_t>(n));
  } else {
    *p++ = static_cast<char>(static_cast<unsigned char>(n));
  }
  for (std::size_t k = first; k < last; ++k) {
    if (mesh.ascii) {
      *p++ = ' ';
      p = std::to_chars(p, p + 16, mesh.corners[k]).ptr;
    } else {
      p = put_le(p, static_cast<uint32_t>(mesh.corners[k]));
    }
  }
  if (mesh.ascii) {
    *p++ = '\n';
  }
  return p;
}

// Bytes a block has beyond its records: to_chars is given 32 bytes (16 for
// an index) however few the number takes.
constexpr std::size_t kTextSlack = 32;

// Records a block holds: blocks are made on the hands of a team at once.
constexpr std::size_t kBlockRecords = std::size_t{1} << 14;

// Block B of the body: the points' blocks, then the polygons'; its records
// into BLOCK (what it held is dropped).
void make_block(const mesh_data& mesh, double scale, bool int_counts, std::size_t b,
                std::vector<char>& block) {
  const std::size_t points = mesh.xyz.size() / 3;
  const std::size_t point_blocks = (points + kBlockRecords - 1) / kBlockRecords;
  if (b < point_blocks) {
    const std::size_t first = b * kBlockRecords;
    const std::size_t last = std::min(points, first + kBlockRecords);
    // Binary records take their exact size; a text coordinate at most 24
    // characters and a separator.
    const std::size_t record =
        mesh.ascii ? 3 * 25 : 3 * (mesh.precision == coord_type::f64 ? 8 : 4);
    block.resize((last - first) * record + kTextSlack);
    char* p = block.data();
    for (std::size_t k = first; k < last; ++k) {
      p = put_point(p, mesh, k, scale);
    }
    block.resize(static_cast<std::size_t>(p - block.data()));
    return;
  }
  const std::size_t polygons = mesh.start.size() - 1;
  const std::size_t first = (b - point_blocks) * kBlockRecords;
  const std::size_t last = std::min(polygons, first + kBlockRecords);
  // Binary: the count and 4 bytes a corner; text: a count of at most 11
  // characters and its line feed, then per corner a blank and at most 11.
  const auto corners = static_cast<std::size_t>(mesh.start[last] - mesh.start[first]);
  const std::size_t room = mesh.ascii ? (last - first) * 12 + 12 * corners
                                      : (last - first) * (int_counts ? 4 : 1) + 4 * corners;
  block.resize(room + kTextSlack);
  char* p = block.data();
  for (std::size_t q = first; q < last; ++q) {
    p = put_polygon(p, mesh, q, int_counts);
  }
  block.resize(static_cast<std::size_t>(p - block.data()));
}

// The body in blocks on TEAM, a batch of one block per hand at a time, one
// part writing the batch before while the others make the next: the bytes of
// write_points and write_polygons.
void write_body_on(chunk_writer& w, const mesh_data& mesh, double scale, bool int_counts,
                   worker_team& team) {
  const std::size_t points = mesh.xyz.size() / 3;
  const std::size_t polygons = mesh.start.size() - 1;
  const std::size_t blocks =
      (points + kBlockRecords - 1) / kBlockRecords + (polygons + kBlockRecords - 1) / kBlockRecords;
  make_and_put_in_order(
      team, blocks,
      [&](std::size_t block, std::vector<char>& text) {
        make_block(mesh, scale, int_counts, block, text);
      },
      [&w](const std::vector<char>& text) { w.put(text.data(), text.size()); });
}

}  // namespace

coord_type ply_write_precision(const mesh_data& mesh) { return mesh.precision; }

bool write_ply(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
               const out_file* file, worker_team* team) {
  FATAL_CHECK(fp != nullptr, "fp != NULL", "rw_ply");
  FATAL_CHECK(mesh.xyz.size() % 3 == 0 && !mesh.start.empty() && mesh.start.front() == 0 &&
                  static_cast<std::size_t>(mesh.start.back()) == mesh.corners.size(),
              "mesh.start matches mesh.corners", "rw_ply");
  (void)stats;  // every coordinate is written at the mesh's own precision
  const bool int_counts = largest_polygon(mesh) > 255;
  chunk_writer w(fp, file);
  w.put(header(mesh, int_counts));
  if (team != nullptr && mesh.xyz.size() / 3 + mesh.start.size() - 1 > kBlockRecords) {
    write_body_on(w, mesh, scale, int_counts, *team);
    return w.finish();
  }
  write_points(w, mesh, scale);
  write_polygons(w, mesh, int_counts);
  return w.finish();
}

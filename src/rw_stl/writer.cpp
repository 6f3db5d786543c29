#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/out_file.h"
#include "meshmend/threads.h"
#include "rw_stl/rw_stl.h"
#include "threads/batches.h"

namespace {

constexpr const char* kModule = "rw_stl";
constexpr std::size_t kHeaderBytes = 80;
constexpr std::size_t kFacetBytes = 50;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
// Bytes handed to an output file between two requests to start its writeback.
constexpr std::size_t kWritebackBytes = std::size_t{1} << 22;

// Collects the output and hands it to the stream in blocks of about a MiB.
// After a failed write nothing more is written. With the output file FILE
// behind the stream, asks it every few MiB to start writing them to the disk,
// so that its sync at the end has less left to wait for.
class chunk_writer {
 public:
  chunk_writer(std::FILE* fp, const out_file* file) : fp_(fp), file_(file) {
    buf_.reserve(kChunkSize);
  }

  void put(const char* bytes, std::size_t size) {
    if (size >= kChunkSize) {
      flush();  // a large block goes out as it is
      write(bytes, size);
      return;
    }
    buf_.insert(buf_.end(), bytes, bytes + size);
    if (buf_.size() >= kChunkSize) {
      flush();
    }
  }

  // A block made elsewhere, written as it is after what is collected when it
  // is large (the bytes are the same as put() gives).
  void put_block(const char* bytes, std::size_t size) {
    if (size < kChunkSize / 8) {
      put(bytes, size);
      return;
    }
    flush();
    write(bytes, size);
  }

  // Writes what is collected; true when every write so far succeeded.
  bool flush() {
    if (!buf_.empty()) {
      write(buf_.data(), buf_.size());
    }
    buf_.clear();
    return ok_;
  }

 private:
  void write(const char* bytes, std::size_t size) {
    ok_ = ok_ && std::fwrite(bytes, 1, size, fp_) == size;
    unsynced_ += size;
    if (ok_ && file_ != nullptr && unsynced_ >= kWritebackBytes) {
      file_->start_writeback();
      unsynced_ = 0;
    }
  }

  std::FILE* fp_;
  const out_file* file_;
  std::vector<char> buf_;
  std::size_t unsynced_ = 0;  // bytes written since the last writeback request
  bool ok_ = true;
};

void store_u32(char* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) {
    p[k] = static_cast<char>(static_cast<unsigned char>(v >> (8 * k)));
  }
}

void store_f32(char* p, float v) { store_u32(p, std::bit_cast<uint32_t>(v)); }

// C as the float written: the nearest float, with values beyond the float
// range held at the largest one of their sign and NaN written as 0, so the
// file always reads back.
float file_float(double c) {
  if (std::isnan(c)) {
    return 0.0F;
  }
  const auto largest = static_cast<double>(FLT_MAX);
  return static_cast<float>(std::clamp(c, -largest, largest));
}

// Whether TEXT begins, after white space, with "solid" in any case.
bool begins_with_solid(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string_view::npos || text.size() - first < 5) {
    return false;
  }
  for (std::size_t k = 0; k < 5; ++k) {
    if ((static_cast<unsigned char>(text[first + k]) | 0x20U) !=
        static_cast<unsigned char>("solid"[k])) {
      return false;
    }
  }
  return true;
}

// The 80-byte header: the name padded with NULs. Many readers take a file
// whose header begins with "solid" for ASCII whatever its size, so a name that
// begins with it (after white space, in any case) goes behind "binary ". A
// name too long is cut to 80 bytes, before a UTF-8 sequence that would not fit.
void put_header(chunk_writer& out, const std::string& name) {
  std::string text = begins_with_solid(name) ? "binary " + name : name;
  if (text.size() > kHeaderBytes) {
    std::size_t keep = kHeaderBytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0U) == 0x80U) {
      --keep;
    }
    text.resize(keep);
  }
  text.resize(kHeaderBytes, '\0');
  out.put(text.data(), text.size());
}

// The tables hang together: polygons' corner runs in order and every corner
// names a point.
bool consistent(const mesh_data& mesh) {
  if (mesh.xyz.size() % 3 != 0 || mesh.start.empty() || mesh.start.front() != 0 ||
      static_cast<std::size_t>(mesh.start.back()) != mesh.corners.size() ||
      !std::is_sorted(mesh.start.begin(), mesh.start.end())) {
    return false;
  }
  const int32_t points = mesh.points();
  return std::all_of(mesh.corners.begin(), mesh.corners.end(),
                     [points](int32_t c) { return c >= 0 && c < points; });
}

// Points [FIRST, LAST) of MESH as written, scaled, into OUT; returns how many
// of them change, when the mesh holds doubles.
int32_t file_points_of(const mesh_data& mesh, double scale, std::size_t first, std::size_t last,
                       float* out) {
  int32_t rounded = 0;
  for (std::size_t p = 3 * first; p < 3 * last; p += 3) {
    bool changed = false;
    for (std::size_t k = p; k < p + 3; ++k) {
      const double c = mesh.xyz[k] * scale;
      out[k] = file_float(c);
      changed |= static_cast<double>(out[k]) != c;
    }
    rounded += mesh.precision == coord_type::f64 && changed ? 1 : 0;
  }
  return rounded;
}

// The points as written, scaled; counts the double points that change. With
// TEAM in parts on it.
std::vector<float> file_points(const mesh_data& mesh, double scale, write_stats& stats,
                               worker_team* team) {
  std::vector<float> out(mesh.xyz.size());
  const std::size_t n = mesh.xyz.size() / 3;
  if (team == nullptr) {
    stats.rounded_points = file_points_of(mesh, scale, 0, n, out.data());
    return out;
  }
  const std::size_t parts = parts_for(n);
  std::vector<int32_t> rounded(parts, 0);
  team->run(parts, [&](std::size_t p) {
    rounded[p] = file_points_of(mesh, scale, part_begin(n, p, parts), part_begin(n, p + 1, parts),
                                out.data());
  });
  stats.rounded_points = 0;
  for (const int32_t r : rounded) {
    stats.rounded_points += r;
  }
  return out;
}

// One facet record of the triangle A, B, C (each three floats) at RECORD: its
// unit normal, computed in double (zero for a degenerate triangle), the
// corners and two attribute bytes of 0.
void put_facet(char* record, const float* a, const float* b, const float* c) {
  double u[3];
  double v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = static_cast<double>(b[k]) - static_cast<double>(a[k]);
    v[k] = static_cast<double>(c[k]) - static_cast<double>(a[k]);
  }
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const bool usable = length > 0.0 && std::isfinite(length);
  for (int k = 0; k < 3; ++k) {
    store_f32(record + 4 * k, usable ? static_cast<float>(n[k] / length) : 0.0F);
    store_f32(record + 12 + 4 * k, a[k]);
    store_f32(record + 24 + 4 * k, b[k]);
    store_f32(record + 36 + 4 * k, c[k]);
  }
  record[48] = 0;
  record[49] = 0;
}

// Polygons a block of facet records is made of: blocks are made on several
// threads at once, then written in order.
constexpr std::size_t kBlockPolygons = std::size_t{1} << 14;
// On a team the blocks are smaller, so that the writing starts soon and
// overlaps more of the making.
constexpr std::size_t kTeamBlockPolygons = std::size_t{1} << 12;

// The facet records of polygons [FIRST, LAST) into BLOCK (what it held is
// dropped), each polygon as the fan (c0, ck, ck+1) from its first corner.
void make_block(const mesh_data& mesh, const std::vector<float>& points, std::size_t first,
                std::size_t last, std::vector<char>& block) {
  std::size_t facets = 0;
  for (std::size_t p = first; p < last; ++p) {
    facets += static_cast<std::size_t>(std::max(0, mesh.start[p + 1] - mesh.start[p] - 2));
  }
  block.resize(kFacetBytes * facets);
  const auto corner = [&](int32_t k) {
    return points.data() + 3 * static_cast<std::size_t>(mesh.corners[static_cast<std::size_t>(k)]);
  };
  char* record = block.data();
  for (std::size_t p = first; p < last; ++p) {
    for (int32_t k = mesh.start[p] + 1; k + 1 < mesh.start[p + 1]; ++k) {
      put_facet(record, corner(mesh.start[p]), corner(k), corner(k + 1));
      record += kFacetBytes;
    }
  }
}

// The facet records in blocks on TEAM, a batch of one block per hand
// at a time: while the hands make a batch, one part writes the batch before
// it, so that the writing overlaps the making. The bytes are those of the
// batches written one after the other.
void write_blocks_on(chunk_writer& out, const mesh_data& mesh, const std::vector<float>& points,
                     std::size_t polygons, worker_team& team) {
  const std::size_t blocks = (polygons + kTeamBlockPolygons - 1) / kTeamBlockPolygons;
  make_and_put_in_order(
      team, blocks,
      [&](std::size_t block, std::vector<char>& text) {
        const std::size_t first = block * kTeamBlockPolygons;
        make_block(mesh, points, first, std::min(polygons, first + kTeamBlockPolygons), text);
      },
      [&out](const std::vector<char>& text) { out.put_block(text.data(), text.size()); });
}

}  // namespace

int64_t stl_facets(const mesh_data& mesh) {
  int64_t facets = 0;
  for (std::size_t p = 0; p + 1 < mesh.start.size(); ++p) {
    facets += std::max(0, mesh.start[p + 1] - mesh.start[p] - 2);
  }
  return facets;
}

bool write_stl(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
               const out_file* file, worker_team* team) {
  FATAL_CHECK(consistent(mesh), "consistent(mesh)", kModule);
  const std::vector<float> points = file_points(mesh, scale, stats, team);
  chunk_writer out(fp, file);
  put_header(out, mesh.name);

  // Fewer than 2^31 corners make fewer than 2^31 facets: the count fits.
  char count[4];
  store_u32(count, static_cast<uint32_t>(stl_facets(mesh)));
  out.put(count, sizeof count);

  const std::size_t polygons = mesh.start.size() - 1;
  const std::size_t blocks = (polygons + kBlockPolygons - 1) / kBlockPolygons;
  if (team != nullptr && blocks > 1) {
    write_blocks_on(out, mesh, points, polygons, *team);
    return out.flush() && std::fflush(fp) == 0 && std::ferror(fp) == 0;
  }
  // A batch of blocks at a time, one per thread, each written once made.
  const std::size_t threads = blocks > 1 ? std::min(usable_threads(), blocks) : 1;
  std::vector<std::vector<char>> made(threads);
  for (std::size_t b0 = 0; b0 < blocks; b0 += threads) {
    const std::size_t batch = std::min(threads, blocks - b0);
    run_in_parts(
        batch,
        [&](std::size_t k) {
          const std::size_t first = (b0 + k) * kBlockPolygons;
          make_block(mesh, points, first, std::min(polygons, first + kBlockPolygons), made[k]);
        },
        threads);
    for (std::size_t k = 0; k < batch; ++k) {
      out.put(made[k].data(), made[k].size());
    }
  }
  return out.flush() && std::fflush(fp) == 0 && std::ferror(fp) == 0;
}

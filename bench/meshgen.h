#pragma once
// Deterministic benchmark meshes and their files (PLG, STL, PLY, OBJ, OFF),
// shared by the input generator and the micro-benchmarks. Three kinds:
//   soup  - a closed torus written as a triangle soup: every corner is its own
//           point; the copies of a shared corner are jittered by at most
//           kJitter per coordinate before rounding to 3 decimals, so any two
//           copies lie within 0.003 of each other (inside kWeldDistance) while
//           distinct corners lie about an edge length (1 or more) apart;
//   plane - the same kind of soup on a flat grid in y and z with x = 0 for every
//           point, so a sort along x separates nothing;
//   clean - an indexed torus: each point once, every point used, nothing to weld.
// Triangles go out block by block (square blocks of the parameter grid in a
// seeded shuffled order, cells within a block in serpentine rows), as a
// digitiser that scanned many patches writes them: neighbours mostly near each
// other in the file, but the file is not sorted along any axis.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace meshgen {

enum class mesh_kind { soup, plane, clean };

constexpr double kWeldDistance = 0.005;
constexpr double kJitter = 0.001;  // half-width of the jitter per coordinate
constexpr int64_t kMinPoints = 10;
constexpr int64_t kMaxPoints = 200'000'000;

struct flat_mesh {
  std::string name;
  std::vector<int32_t> coords;   // x, y, z per point, in thousandths of a unit
  std::vector<int32_t> corners;  // 3 per triangle, 0-based point numbers
  std::vector<uint16_t> codes;   // one per triangle
  double weld_distance = kWeldDistance;
  int64_t mended_points = 0;  // what welding and the cleanup passes leave
  int64_t mended_polys = 0;

  std::size_t point_count() const { return coords.size() / 3; }
  std::size_t poly_count() const { return codes.size(); }
};

inline bool parse_kind(std::string_view text, mesh_kind& kind) {
  if (text == "soup") {
    kind = mesh_kind::soup;
  } else if (text == "plane") {
    kind = mesh_kind::plane;
  } else if (text == "clean") {
    kind = mesh_kind::clean;
  } else {
    return false;
  }
  return true;
}

inline const char* kind_name(mesh_kind kind) {
  switch (kind) {
    case mesh_kind::soup:
      return "soup";
    case mesh_kind::plane:
      return "plane";
    case mesh_kind::clean:
      return "clean";
  }
  return "?";
}

namespace detail {

// splitmix64: small, fast and the same sequence on every platform.
class random_stream {
 public:
  explicit random_stream(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [-half, half).
  double symmetric(double half) {
    const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
    return (2.0 * unit - 1.0) * half;
  }
  // Uniform in [0, bound).
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  uint64_t state_;
};

// The parameter grid: nu x nv cells; a torus wraps in both directions, the flat
// grid in neither (it has (nu+1) x (nv+1) vertices).
struct grid {
  int32_t nu = 0;
  int32_t nv = 0;
  bool wraps = false;

  int32_t vertex_count() const { return wraps ? nu * nv : (nu + 1) * (nv + 1); }
  int32_t vertex(int32_t i, int32_t j) const {
    return wraps ? (i % nu) * nv + (j % nv) : i * (nv + 1) + j;
  }
};

constexpr double kMajorRadius = 1000.0;
constexpr double kMinorRadius = 400.0;
constexpr double kPlaneSide = 2000.0;
constexpr double kPlaneOrigin = 100.0;

// A torus grid of about CELLS cells, shaped so its cells are roughly square.
inline grid torus_grid(int64_t cells) {
  const double aspect = kMajorRadius / kMinorRadius;
  grid g;
  g.wraps = true;
  g.nv = static_cast<int32_t>(
      std::max<int64_t>(3, std::llround(std::sqrt(static_cast<double>(cells) / aspect))));
  g.nu =
      static_cast<int32_t>(std::max<int64_t>(3, std::llround(static_cast<double>(cells) / g.nv)));
  return g;
}

inline grid plane_grid(int64_t cells) {
  grid g;
  g.nu = static_cast<int32_t>(
      std::max<int64_t>(2, std::llround(std::sqrt(static_cast<double>(cells)))));
  g.nv = g.nu;
  return g;
}

// Unjittered vertex positions, x, y, z per vertex of G.
inline std::vector<double> vertex_positions(const grid& g, bool flat) {
  std::vector<double> pos;
  pos.reserve(3 * static_cast<std::size_t>(g.vertex_count()));
  const int32_t iu = g.wraps ? g.nu : g.nu + 1;
  const int32_t iv = g.wraps ? g.nv : g.nv + 1;
  for (int32_t i = 0; i < iu; ++i) {
    for (int32_t j = 0; j < iv; ++j) {
      if (flat) {
        pos.push_back(0.0);
        pos.push_back(kPlaneOrigin + kPlaneSide * i / g.nu);
        pos.push_back(kPlaneOrigin + kPlaneSide * j / g.nv);
      } else {
        const double u = 2.0 * std::numbers::pi * i / g.nu;
        const double v = 2.0 * std::numbers::pi * j / g.nv;
        const double ring = kMajorRadius + kMinorRadius * std::cos(v);
        pos.push_back(ring * std::cos(u));
        pos.push_back(ring * std::sin(u));
        pos.push_back(kMinorRadius * std::sin(v));
      }
    }
  }
  return pos;
}

// The shortest grid edge, to make sure distinct vertices stay far beyond the
// weld distance in at least one coordinate.
inline double shortest_edge(const grid& g, bool flat) {
  if (flat) {
    return kPlaneSide / std::max(g.nu, g.nv);
  }
  const double inner = 2.0 * std::numbers::pi * (kMajorRadius - kMinorRadius) / g.nu;
  const double minor = 2.0 * std::numbers::pi * kMinorRadius / g.nv;
  return std::min(inner, minor);
}

// Cell (i, j) as one number i * nv + j, in file order: blocks of BLOCK x BLOCK
// cells in shuffled order, rows of a block alternating direction.
inline std::vector<int64_t> cell_order(const grid& g, random_stream& rng) {
  constexpr int32_t kBlock = 24;
  const int32_t bu = (g.nu + kBlock - 1) / kBlock;
  const int32_t bv = (g.nv + kBlock - 1) / kBlock;
  std::vector<int32_t> blocks(static_cast<std::size_t>(bu) * static_cast<std::size_t>(bv));
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    blocks[b] = static_cast<int32_t>(b);
  }
  for (std::size_t b = blocks.size(); b > 1; --b) {
    std::swap(blocks[b - 1], blocks[rng.below(b)]);
  }
  std::vector<int64_t> cells;
  cells.reserve(static_cast<std::size_t>(g.nu) * static_cast<std::size_t>(g.nv));
  for (const int32_t b : blocks) {
    const int32_t i0 = (b / bv) * kBlock;
    const int32_t j0 = (b % bv) * kBlock;
    const int32_t i1 = std::min(g.nu, i0 + kBlock);
    const int32_t j1 = std::min(g.nv, j0 + kBlock);
    for (int32_t i = i0; i < i1; ++i) {
      const bool forward = (i - i0) % 2 == 0;
      for (int32_t k = 0; k < j1 - j0; ++k) {
        const int32_t j = forward ? j0 + k : j1 - 1 - k;
        cells.push_back(static_cast<int64_t>(i) * g.nv + j);
      }
    }
  }
  return cells;
}

// The polygon code of a block: a few colours, as patches of a scan carry.
inline uint16_t block_code(int64_t cell, const grid& g) {
  constexpr uint16_t kCodes[] = {0x11, 0x11, 0x12, 0x1f};
  const int64_t block = (cell / g.nv) / 24 * 7 + (cell % g.nv) / 24 * 3;
  return kCodes[static_cast<std::size_t>(block % 4)];
}

inline int32_t to_milli(double value) { return static_cast<int32_t>(std::llround(value * 1000.0)); }

// The two triangles of cell (i, j), as grid vertices, consistently oriented.
inline void cell_triangles(const grid& g, int64_t cell, int32_t out[6]) {
  const auto i = static_cast<int32_t>(cell / g.nv);
  const auto j = static_cast<int32_t>(cell % g.nv);
  const int32_t a = g.vertex(i, j);
  const int32_t b = g.vertex(i + 1, j);
  const int32_t c = g.vertex(i + 1, j + 1);
  const int32_t d = g.vertex(i, j + 1);
  const int32_t tri[6] = {a, b, c, a, c, d};
  std::copy(tri, tri + 6, out);
}

}  // namespace detail

// Builds a mesh of KIND with about POINTS points (clamped to kMinPoints ..
// kMaxPoints); the same kind, count and seed always give the same mesh.
inline flat_mesh generate(mesh_kind kind, int64_t points, uint64_t seed) {
  using namespace detail;
  points = std::clamp(points, kMinPoints, kMaxPoints);
  const bool flat = kind == mesh_kind::plane;
  const bool soup = kind != mesh_kind::clean;
  const grid g = flat ? plane_grid(points / 6) : torus_grid(soup ? points / 6 : points);
  const std::vector<double> pos = vertex_positions(g, flat);
  random_stream rng(seed);
  const std::vector<int64_t> cells = cell_order(g, rng);

  flat_mesh m;
  m.name = flat ? "plane_grid" : (soup ? "torus_soup" : "torus");
  m.mended_points = g.vertex_count();
  m.mended_polys = 2 * static_cast<int64_t>(cells.size());
  m.corners.reserve(6 * cells.size());
  m.codes.reserve(2 * cells.size());
  m.coords.reserve(3 * (soup ? m.corners.capacity() : static_cast<std::size_t>(g.vertex_count())));
  // Clean meshes number their points in order of first use, as converters do.
  std::vector<int32_t> number(soup ? 0 : static_cast<std::size_t>(g.vertex_count()), -1);
  for (const int64_t cell : cells) {
    int32_t tri[6];
    cell_triangles(g, cell, tri);
    for (const int32_t v : tri) {
      const auto base = 3 * static_cast<std::size_t>(v);
      if (!soup && number[static_cast<std::size_t>(v)] >= 0) {
        m.corners.push_back(number[static_cast<std::size_t>(v)]);
        continue;
      }
      const auto next = static_cast<int32_t>(m.point_count());
      if (!soup) {
        number[static_cast<std::size_t>(v)] = next;
      }
      m.corners.push_back(next);
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const bool jitter = soup && !(flat && axis == 0);
        m.coords.push_back(to_milli(pos[base + axis] + (jitter ? rng.symmetric(kJitter) : 0.0)));
      }
    }
    const uint16_t code = block_code(cell, g);
    m.codes.push_back(code);
    m.codes.push_back(code);
  }
  // Copies lie within 2 * kJitter + 0.001 (rounding) of each other; distinct
  // vertices must stay beyond the weld distance by a wide margin.
  if (shortest_edge(g, flat) < 40.0 * kWeldDistance) {
    m.mended_points = -1;  // unknown: the grid is too fine for the jitter
  }
  return m;
}

namespace detail {

// Writes thousandths V as a decimal with 3 places ("-0.500").
inline char* put_milli(char* p, int32_t v) {
  uint32_t a = static_cast<uint32_t>(v);
  if (v < 0) {
    *p++ = '-';
    a = 0U - a;
  }
  p = std::to_chars(p, p + 10, a / 1000).ptr;
  const uint32_t f = a % 1000;
  p[0] = '.';
  p[1] = static_cast<char>('0' + f / 100);
  p[2] = static_cast<char>('0' + f / 10 % 10);
  p[3] = static_cast<char>('0' + f % 10);
  return p + 4;
}

inline char* put_int(char* p, int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

}  // namespace detail

// Appends the mesh as PLG text to OUT. Whenever OUT holds CHUNK bytes or more,
// DRAIN(OUT) is called, which may write the text away and clear OUT.
template <class Drain>
void write_plg_text(const flat_mesh& m, std::string& out, Drain&& drain, std::size_t chunk,
                    std::string_view comment) {
  using detail::put_int;
  using detail::put_milli;
  char line[128];
  out += "# ";
  out += comment;
  out += '\n';
  out += m.name;
  char* p = line;
  *p++ = ' ';
  p = put_int(p, static_cast<int64_t>(m.point_count()));
  *p++ = ' ';
  p = put_int(p, static_cast<int64_t>(m.poly_count()));
  *p++ = '\n';
  out.append(line, p);
  out += "# Points\n";
  for (std::size_t i = 0; i < m.coords.size(); i += 3) {
    p = put_milli(line, m.coords[i]);
    *p++ = ' ';
    p = put_milli(p, m.coords[i + 1]);
    *p++ = ' ';
    p = put_milli(p, m.coords[i + 2]);
    *p++ = '\n';
    out.append(line, p);
    if (out.size() >= chunk) {
      drain(out);
    }
  }
  out += "# Polys\n";
  for (std::size_t t = 0; t < m.codes.size(); ++t) {
    p = line;
    *p++ = '0';
    *p++ = 'x';
    p = std::to_chars(p, p + 8, m.codes[t], 16).ptr;
    *p++ = ' ';
    *p++ = '3';
    for (std::size_t k = 0; k < 3; ++k) {
      *p++ = ' ';
      p = put_int(p, m.corners[3 * t + k]);
    }
    *p++ = '\n';
    out.append(line, p);
    if (out.size() >= chunk) {
      drain(out);
    }
  }
}

// The formats besides PLG that the generator writes: binary and ASCII STL,
// binary little-endian and ASCII PLY, OBJ and OFF. Every one holds the same
// mesh: the same points in the same order (STL, which has no shared points,
// writes every corner's point where it is used) and the same triangles; only
// PLG keeps the polygon codes. Binary coordinates are the 32-bit floats a
// reader gets from the 3-decimal text.
enum class file_format { plg, stl, stl_ascii, ply, ply_ascii, obj, off };

namespace detail {

// The float nearest the decimal thousandths V, as a text reader rounds it.
inline float milli_float(int32_t v) {
  char text[24];
  char* end = put_milli(text, v);
  float value = 0.0F;
  std::from_chars(text, end, value);
  return value;
}

inline void put_u32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFFU), static_cast<char>((v >> 8) & 0xFFU),
                         static_cast<char>((v >> 16) & 0xFFU),
                         static_cast<char>((v >> 24) & 0xFFU)};
  out.append(bytes, 4);
}

inline void put_f32(std::string& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }

// "x y z" of point K in 3-decimal text.
inline char* put_point(char* p, const flat_mesh& m, std::size_t k) {
  p = put_milli(p, m.coords[3 * k]);
  *p++ = ' ';
  p = put_milli(p, m.coords[3 * k + 1]);
  *p++ = ' ';
  return put_milli(p, m.coords[3 * k + 2]);
}

// The unit normal of triangle T (0 0 0 when it has no area).
inline void normal_of(const flat_mesh& m, std::size_t t, float n[3]) {
  double c[3][3];
  for (std::size_t k = 0; k < 3; ++k) {
    const auto base = 3 * static_cast<std::size_t>(m.corners[3 * t + k]);
    for (std::size_t a = 0; a < 3; ++a) {
      c[k][a] = m.coords[base + a] / 1000.0;
    }
  }
  const double u[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
  const double v[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
  const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (std::size_t a = 0; a < 3; ++a) {
    n[a] = len > 0.0 ? static_cast<float>(w[a] / len) : 0.0F;
  }
}

inline void put_ply_header(std::string& out, const flat_mesh& m, bool ascii,
                           std::string_view comment) {
  out += ascii ? "ply\nformat ascii 1.0\n" : "ply\nformat binary_little_endian 1.0\n";
  out += "comment ";
  out += comment;
  out += "\nelement vertex ";
  out += std::to_string(m.point_count());
  out += "\nproperty float x\nproperty float y\nproperty float z\nelement face ";
  out += std::to_string(m.poly_count());
  out += "\nproperty list uchar int vertex_indices\nend_header\n";
}

}  // namespace detail

// Appends the mesh in FORMAT to OUT, calling DRAIN(OUT) whenever OUT holds
// CHUNK bytes or more, as write_plg_text does.
template <class Drain>
void write_mesh_text(const flat_mesh& m, file_format format, std::string& out, Drain&& drain,
                     std::size_t chunk, std::string_view comment) {
  using detail::put_int;
  char line[160];
  char* p = line;
  auto flush = [&] {
    if (out.size() >= chunk) {
      drain(out);
    }
  };
  switch (format) {
    case file_format::plg:
      write_plg_text(m, out, drain, chunk, comment);
      return;
    case file_format::stl: {
      std::string header(comment.substr(0, 80));
      header.resize(80, ' ');
      if (header.compare(0, 5, "solid") == 0) {
        header[0] = 'S';  // a binary file never begins with "solid"
      }
      out += header;
      detail::put_u32(out, static_cast<uint32_t>(m.poly_count()));
      for (std::size_t t = 0; t < m.poly_count(); ++t) {
        float n[3];
        detail::normal_of(m, t, n);
        for (const float v : n) {
          detail::put_f32(out, v);
        }
        for (std::size_t k = 0; k < 3; ++k) {
          const auto base = 3 * static_cast<std::size_t>(m.corners[3 * t + k]);
          for (std::size_t a = 0; a < 3; ++a) {
            detail::put_f32(out, detail::milli_float(m.coords[base + a]));
          }
        }
        out.append(2, '\0');
        flush();
      }
      return;
    }
    case file_format::stl_ascii:
      out += "solid " + m.name + "\n";
      for (std::size_t t = 0; t < m.poly_count(); ++t) {
        float n[3];
        detail::normal_of(m, t, n);
        p = line;
        p = std::to_chars(p, p + 100, n[0]).ptr;
        *p++ = ' ';
        p = std::to_chars(p, p + 40, n[1]).ptr;
        *p++ = ' ';
        p = std::to_chars(p, p + 40, n[2]).ptr;
        out += "facet normal ";
        out.append(line, p);
        out += "\n outer loop\n";
        for (std::size_t k = 0; k < 3; ++k) {
          p = detail::put_point(line, m, static_cast<std::size_t>(m.corners[3 * t + k]));
          out += "  vertex ";
          out.append(line, p);
          out += '\n';
        }
        out += " endloop\nendfacet\n";
        flush();
      }
      out += "endsolid " + m.name + "\n";
      return;
    case file_format::ply:
    case file_format::ply_ascii: {
      const bool ascii = format == file_format::ply_ascii;
      detail::put_ply_header(out, m, ascii, comment);
      for (std::size_t k = 0; k < m.point_count(); ++k) {
        if (ascii) {
          p = detail::put_point(line, m, k);
          *p++ = '\n';
          out.append(line, p);
        } else {
          for (std::size_t a = 0; a < 3; ++a) {
            detail::put_f32(out, detail::milli_float(m.coords[3 * k + a]));
          }
        }
        flush();
      }
      for (std::size_t t = 0; t < m.poly_count(); ++t) {
        if (ascii) {
          p = line;
          *p++ = '3';
          for (std::size_t k = 0; k < 3; ++k) {
            *p++ = ' ';
            p = put_int(p, m.corners[3 * t + k]);
          }
          *p++ = '\n';
          out.append(line, p);
        } else {
          out += '\3';
          for (std::size_t k = 0; k < 3; ++k) {
            detail::put_u32(out, static_cast<uint32_t>(m.corners[3 * t + k]));
          }
        }
        flush();
      }
      return;
    }
    case file_format::obj:
      out += "# ";
      out += comment;
      out += "\no " + m.name + "\n";
      for (std::size_t k = 0; k < m.point_count(); ++k) {
        p = line;
        *p++ = 'v';
        *p++ = ' ';
        p = detail::put_point(p, m, k);
        *p++ = '\n';
        out.append(line, p);
        flush();
      }
      for (std::size_t t = 0; t < m.poly_count(); ++t) {
        p = line;
        *p++ = 'f';
        for (std::size_t k = 0; k < 3; ++k) {
          *p++ = ' ';
          p = put_int(p, int64_t{m.corners[3 * t + k]} + 1);
        }
        *p++ = '\n';
        out.append(line, p);
        flush();
      }
      return;
    case file_format::off:
      out += "OFF\n# ";
      out += comment;
      out += '\n';
      out += std::to_string(m.point_count()) + " " + std::to_string(m.poly_count()) + " 0\n";
      for (std::size_t k = 0; k < m.point_count(); ++k) {
        p = detail::put_point(line, m, k);
        *p++ = '\n';
        out.append(line, p);
        flush();
      }
      for (std::size_t t = 0; t < m.poly_count(); ++t) {
        p = line;
        *p++ = '3';
        for (std::size_t k = 0; k < 3; ++k) {
          *p++ = ' ';
          p = put_int(p, m.corners[3 * t + k]);
        }
        *p++ = '\n';
        out.append(line, p);
        flush();
      }
      return;
  }
}

// The whole PLG text of the mesh in one string.
inline std::string plg_text(const flat_mesh& m) {
  std::string out;
  write_plg_text(
      m, out, [](std::string&) {}, static_cast<std::size_t>(-1), "benchmark mesh");
  return out;
}

}  // namespace meshgen

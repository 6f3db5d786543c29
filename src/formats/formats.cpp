/*
 * Picks the reader or writer for a mesh by its format, checks coordinates against the range of the
 * number type to be written, and converts between flat mesh tables and linked object records.
 * Reading takes the whole input into memory and hands its bytes to one parser. Writing first
 * counts the points that would not fit and refuses the mesh if there are any, then may swap in a
 * double precision copy, and only then emits to the stream. PLG has no branch of its own in either
 * dispatch: it travels as object records, which the two conversions at the end build and take
 * apart.
 */
#include "meshmend/formats.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "files/whole_file.h"
#include "meshmend/msg.h"
#include "meshmend/out_file.h"
#include "model/renumber.h"
#include "rw_obj/rw_obj.h"
#include "rw_off/rw_off.h"
#include "rw_ply/rw_ply.h"
#include "rw_stl/rw_stl.h"

namespace {

// Whether NAME ends in EXTENSION (lower case, with its dot), in any case.
bool ends_in(std::string_view name, std::string_view extension) {
  // Without this test the subtraction below would wrap around for a name shorter than the
  // extension, and substr would throw.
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

// Only the STL and PLY readers can share work out, so TEAM is ignored for the other formats. PLG
// falls through to false, as a parser failure would.
bool parse_bytes(std::string_view bytes, const char* name, mesh_format format, mesh_data& out,
                 worker_team* team = nullptr) {
  switch (format) {
    case mesh_format::stl:
      return read_stl_on(bytes, name, out, team);
    case mesh_format::obj:
      return read_obj(bytes, name, out);
    case mesh_format::ply:
      return read_ply_on(bytes, name, out, team);
    case mesh_format::off:
      return read_off(bytes, name, out);
    case mesh_format::plg:
      break;
  }
  return false;
}

// FILE, when given, is the output file behind FP (for its writeback hints).
bool emit_stream(std::FILE* fp, const mesh_data& mesh, mesh_format format, double scale,
                 write_stats& stats, const out_file* file, worker_team* team = nullptr) {
  switch (format) {
    case mesh_format::stl:
      return write_stl(fp, mesh, scale, stats, file, team);
    case mesh_format::obj:
      return write_obj(fp, mesh, scale, stats);
    case mesh_format::ply:
      return write_ply(fp, mesh, scale, stats, file, team);
    case mesh_format::off:
      return write_off(fp, mesh, scale, stats);
    case mesh_format::plg:
      break;
  }
  return false;
}

// Whether a coordinate C, as written, lies beyond LIMIT (or is not a number).
bool beyond(double c, double limit) { return !(std::fabs(c) <= limit); }

// Counts points, not coordinates: a point with two bad coordinates adds one. A NaN counts too,
// because its comparison with the limit is false.
int32_t count_beyond(const mesh_data& mesh, double scale, double limit) {
  int32_t count = 0;
  for (std::size_t k = 0; k + 2 < mesh.xyz.size(); k += 3) {
    const bool out = beyond(mesh.xyz[k] * scale, limit) || beyond(mesh.xyz[k + 1] * scale, limit) ||
                     beyond(mesh.xyz[k + 2] * scale, limit);
    count += out ? 1 : 0;
  }
  return count;
}

// A mesh of 32-bit floats that a scale takes past the float range is written
// in double precision by the formats that have it, rather than as infinities
// that no reader takes back.
bool widened(const mesh_data& mesh, mesh_format format, double scale) {
  // The cheap tests come first so that the walk over all points runs only for a scaled float mesh.
  // For example, a coordinate of 1e38 with scale 10 becomes 1e39, above FLT_MAX (about 3.4e38), so
  // an OBJ is widened while an STL is not.
  return mesh.precision == coord_type::f32 && format != mesh_format::stl &&
         format != mesh_format::plg && scale != 1.0 &&
         count_beyond(mesh, scale, static_cast<double>(FLT_MAX)) > 0;
}

// MESH as written in FORMAT with SCALE: itself, or its copy in double
// precision (kept in HOLD) when widened.
const mesh_data& as_written(const mesh_data& mesh, mesh_format format, double scale,
                            mesh_data& hold) {
  if (!widened(mesh, format, scale)) {
    return mesh;
  }
  // The whole mesh is copied, but only when widening is needed. The result refers either to MESH
  // or to HOLD, so both must outlive its use.
  hold = mesh;
  hold.precision = coord_type::f64;
  return hold;
}

// NAME as one word of a PLG header: blanks, control characters and the
// comment marks '#' and '*' become '_'. Empty stays empty.
std::string plg_word(const std::string& name) {
  std::string word = name;
  for (char& c : word) {
    // The cast matters where char is signed: bytes above 0x7F would be negative there, compare
    // below the blank and turn accented letters into underscores. "a b#1" becomes "a_b_1".
    if (static_cast<unsigned char>(c) <= ' ' || c == '#' || c == '*' || c == 0x7F) {
      c = '_';
    }
  }
  return word;
}

}  // namespace

mesh_format format_of(std::string_view name) {
  if (ends_in(name, ".stl")) {
    return mesh_format::stl;
  }
  if (ends_in(name, ".obj")) {
    return mesh_format::obj;
  }
  if (ends_in(name, ".ply")) {
    return mesh_format::ply;
  }
  if (ends_in(name, ".off")) {
    return mesh_format::off;
  }
  // Any other name, even one with no extension, counts as PLG, so this never fails.
  return mesh_format::plg;
}

bool read_mesh_file(const char* filename, mesh_format format, mesh_data& out, worker_team* team) {
  int error = 0;
  bool opened = false;
  const whole_file file = whole_file::read(filename, error, opened);
  if (error != 0) {
    msg_print(opened ? "Error %d reading file %s\n" : "Error %d opening file %s\n", error,
              filename);
    return false;
  }
  // A failed open or read has returned already with OUT untouched; from here on, a parse failure
  // leaves it empty rather than half filled.
  out = mesh_data{};
  if (!parse_bytes(file.bytes(), filename, format, out, team)) {
    out = mesh_data{};
    return false;
  }
  return true;
}

int32_t points_beyond_range(const mesh_data& mesh, mesh_format format, double scale) {
  // Unscaled finite coordinates fit their own precision: only doubles written
  // as floats need the walk.
  const bool as_floats = format == mesh_format::stl || format == mesh_format::plg;
  if (scale == 1.0 && (mesh.precision == coord_type::f32 || !as_floats)) {
    return 0;
  }
  if (format == mesh_format::plg) {
    // The scale is left out here because object_of_mesh narrows the unscaled coordinates to
    // floats.
    return count_beyond(mesh, 1.0, static_cast<double>(FLT_MAX));
  }
  // This must use the same test as as_written, so that the limit checked is that of the precision
  // really written.
  if (widened(mesh, format, scale)) {
    return count_beyond(mesh, scale, DBL_MAX);
  }
  const bool floats = format == mesh_format::stl || mesh.precision == coord_type::f32;
  return count_beyond(mesh, scale, floats ? static_cast<double>(FLT_MAX) : DBL_MAX);
}

int write_mesh_file(const mesh_data& given, const char* filename, mesh_format format, double scale,
                    write_stats& stats, worker_team* team) {
  const int32_t beyond_range = points_beyond_range(given, format, scale);
  // Checked before the output is opened, so a refused mesh never gets as far as out_file.
  if (beyond_range > 0) {
    msg_print("Error writing file %s: %d points lie beyond the range of its coordinates\n",
              filename, beyond_range);
    return 0;
  }
  mesh_data hold;
  const mesh_data& mesh = as_written(given, format, scale, hold);
  int error = 0;
  out_file file = out_file::open(filename, true, error);
  if (file.stream() == nullptr) {
    msg_print("Error %d opening file %s\n", error, filename);
    return 0;
  }
  errno = 0;  // a failed write leaves its errno for commit() to report
  emit_stream(file.stream(), mesh, format, scale, stats, &file, team);
  error = file.commit();
  if (error != 0) {
    msg_print("Error %d writing file %s\n", error, filename);
    return 0;
  }
  return 1;
}

bool read_mesh_bytes(std::string_view bytes, const char* name, mesh_format format, mesh_data& out) {
  return parse_bytes(bytes, name, format, out);
}

bool write_mesh_stream(std::FILE* fp, const mesh_data& given, mesh_format format, double scale,
                       write_stats& stats) {
  if (points_beyond_range(given, format, scale) > 0) {
    return false;
  }
  mesh_data hold;
  return emit_stream(fp, as_written(given, format, scale, hold), format, scale, stats, nullptr);
}

mesh_data mesh_of_object(object_t& obj) {
  mesh_data mesh;
  if (obj.name != nullptr) {
    mesh.name = obj.name;
  }
  mesh.xyz.reserve(3 * static_cast<std::size_t>(std::max(obj.points->count, 0)));
  // Has to run before the polygon walk, which relies on the index of each point; the coordinates
  // are stored in the same order.
  number_points(&obj, [&mesh](const point_t* pt) {
    mesh.xyz.push_back(static_cast<double>(pt->x));
    mesh.xyz.push_back(static_cast<double>(pt->y));
    mesh.xyz.push_back(static_cast<double>(pt->z));
  });
  bool coded = false;
  for (const lnode_t* n = obj.polys->head; n != nullptr; n = n->next) {
    coded = coded || ll_entry<poly_t>(n)->code != 0;
    for (const lnode_t* v = ll_entry<poly_t>(n)->vtx->head; v != nullptr; v = v->next) {
      mesh.corners.push_back(ll_entry<vertex_t>(v)->pt->index - 1);
    }
    // Records where this polygon ends, which is also where the next begins: a triangle followed by
    // a quad adds 3, then 7.
    mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
  }
  if (coded) {
    mesh.dropped.emplace_back("polygon codes");
  }
  return mesh;
}

object_ptr object_of_mesh(const mesh_data& mesh) {
  object_ptr obj(new_object());
  const std::string name = plg_word(mesh.name);
  if (!name.empty()) {
    set_name(obj.get(), name.c_str());  // else the writer's "noname"
  }
  // Maps a point's position in the mesh to its record, so that corners with the same index share
  // one record. Corner indices must lie in 0 to points() - 1, as they are used directly.
  std::vector<point_t*> points(static_cast<std::size_t>(mesh.points()));
  for (std::size_t k = 0; k < points.size(); ++k) {
    point_t* pt = new_point(obj.get());
    pt->x = static_cast<float>(mesh.xyz[3 * k]);
    pt->y = static_cast<float>(mesh.xyz[3 * k + 1]);
    pt->z = static_cast<float>(mesh.xyz[3 * k + 2]);
    add_point(obj.get(), pt);
    points[k] = pt;
  }
  // Written as p + 1 < size, since size - 1 would wrap around for an empty table.
  for (std::size_t p = 0; p + 1 < mesh.start.size(); ++p) {
    poly_t* poly = new_poly(obj.get());
    for (auto c = static_cast<std::size_t>(mesh.start[p]);
         c < static_cast<std::size_t>(mesh.start[p + 1]); ++c) {
      vertex_t* v = new_vertex(obj.get());
      v->pt = points[static_cast<std::size_t>(mesh.corners[c])];
      ll_append(poly->vtx, v);
    }
    ll_append(obj->polys, poly);
  }
  return obj;
}

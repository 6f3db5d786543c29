#include "input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "meshmend/msg.h"
#include "meshmend/rw_plg.h"

namespace {

// MESH's tables as a flat mesh of Coord, the coordinates released as they are
// copied out so that the two copies are not both whole.
template <class Coord>
basic_flat_mesh<Coord> flat_of(mesh_data& mesh) {
  basic_flat_mesh<Coord> flat;
  flat.name = std::move(mesh.name);
  const auto n = static_cast<std::size_t>(mesh.points());
  for (std::vector<Coord>* axis : {&flat.x, &flat.y, &flat.z}) {
    axis->reserve(n);
  }
  for (std::size_t k = 0; k < n; ++k) {
    flat.x.push_back(static_cast<Coord>(mesh.xyz[3 * k]));
    flat.y.push_back(static_cast<Coord>(mesh.xyz[3 * k + 1]));
    flat.z.push_back(static_cast<Coord>(mesh.xyz[3 * k + 2]));
  }
  std::vector<double>().swap(mesh.xyz);
  flat.codes.assign(static_cast<std::size_t>(mesh.polygons()), 0);
  flat.start = std::move(mesh.start);
  flat.corners = std::move(mesh.corners);
  mesh = mesh_data{};
  return flat;
}

// A PLG file goes straight into the flat tables; standard input through the
// records of the stream reader.
bool read_records(const std::string& input, info_input& out) {
  if (input != "-") {
    flat_mesh mesh;
    if (!read_plg_flat(input.c_str(), mesh)) {
      return false;
    }
    out.mesh = std::move(mesh);
    return true;
  }
  object_ptr obj(read_plg_stream(stdin));
  if (!obj) {
    return false;
  }
  out.mesh = flatten(*obj);
  return true;
}

bool read_tables(const std::string& input, info_input& out) {
  mesh_data mesh;
  if (!read_mesh_file(input.c_str(), out.format, mesh)) {
    return false;
  }
  out.mesh = flat_mesh_of(std::move(mesh));
  return true;
}

// Whether INPUT can be opened for reading and is no folder; false after
// "plginfo: cannot read NAME: REASON" in the system's words.
bool readable(const std::string& input) {
  std::FILE* fp = std::fopen(input.c_str(), "rb");
  int error = fp == nullptr ? errno : 0;
  if (fp != nullptr) {
    struct stat st {};
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = EISDIR;
    }
    std::fclose(fp);
  }
  if (error == 0) {
    return true;
  }
  std::fprintf(stderr, "plginfo: cannot read %s: %s\n", input.c_str(),
               error == EISDIR ? "it is a folder" : std::strerror(error));
  return false;
}

}  // namespace

std::variant<flat_mesh, flat_mesh64> flat_mesh_of(mesh_data&& mesh) {
  if (mesh.precision == coord_type::f32) {
    return flat_of<float>(mesh);
  }
  return flat_of<double>(mesh);
}

bool read_input(const std::string& input, info_input& out) {
  if (input != "-" && !readable(input)) {
    return false;
  }
  msg_open_error_stream();
  out.format = input == "-" ? mesh_format::plg : format_of(input);
  const bool read =
      out.format == mesh_format::plg ? read_records(input, out) : read_tables(input, out);
  if (!read) {
    msg_print("Error Reading input file %s\n", input.c_str());
  }
  msg_flush();
  // The welds of the analysis print their progress; nobody should see it.
  msg_close();
  return read;
}

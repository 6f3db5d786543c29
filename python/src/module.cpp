// The compiled half of the Python module meshmend: the mend, the analysis and
// the files on tables that the package's Python half has already put into the
// library's form (points an (n, 3) C-contiguous array of float32 or float64;
// polygons as int32 corners with int32 offsets). Only the public library and
// plginfo's analysis are used. The heavy work runs with the GIL released; the
// mend and the analysis print nothing, and the files print through the
// message channel, which is captured under one lock to make the exceptions'
// text.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "meshmend/flat_mend.h"
#include "meshmend/flat_mesh.h"
#include "meshmend/formats.h"
#include "meshmend/mesh_data.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/rw_plg.h"
#include "meshmend/threads.h"
#include "meshmend/weld.h"
#include "report.h"

namespace py = pybind11;

namespace {

// The arrays as the Python half hands them over: no copy is made of them.
struct tables {
  py::array points;  // (n, 3), float32 or float64, C-contiguous
  py::array_t<int32_t, py::array::c_style> corners;
  py::array_t<int32_t, py::array::c_style> offsets;
  bool f32 = false;  // float32 points (read with the GIL, which the dtype needs)

  std::size_t n() const { return static_cast<std::size_t>(points.shape(0)); }
  bool floats() const { return f32; }
  std::span<const int32_t> corner_span() const {
    return {corners.data(), static_cast<std::size_t>(corners.size())};
  }
  std::span<const int32_t> offset_span() const {
    return {offsets.data(), static_cast<std::size_t>(offsets.size())};
  }
};

// Checks the shapes and types the Python half promises (a broken promise is a
// ValueError, never a crash); the values are checked by check_values.
tables take_tables(py::array points, py::array_t<int32_t, py::array::c_style> corners,
                   py::array_t<int32_t, py::array::c_style> offsets) {
  const bool f32 = points.dtype().is(py::dtype::of<float>());
  const bool f64 = points.dtype().is(py::dtype::of<double>());
  if (!(f32 || f64) || points.ndim() != 2 || points.shape(1) != 3 ||
      (points.flags() & py::array::c_style) == 0) {
    throw py::value_error("points must be a C-contiguous (n, 3) array of float32 or float64");
  }
  if (points.shape(0) > INT32_MAX || corners.ndim() != 1 || offsets.ndim() != 1 ||
      corners.size() > INT32_MAX || offsets.size() < 1 || offsets.size() - 1 > INT32_MAX) {
    throw py::value_error("more than 2**31 - 1 points, corners or polygons");
  }
  return {std::move(points), std::move(corners), std::move(offsets), f32};
}

// The parts of a sweep over N items: shared out on TEAM when there is one,
// else one part on the caller.
std::size_t parts_on(const worker_team* team, std::size_t n) {
  return team != nullptr ? parts_for(n) : 1;
}

// The first K < N in each of PARTS parts for which BAD(K) holds, N where none
// does, the lowest of them: the same K on any number of threads.
template <class Bad>
std::size_t first_bad(worker_team* team, std::size_t n, const Bad& bad) {
  const std::size_t parts = parts_on(team, n);
  std::vector<std::size_t> first(parts, n);
  run_in_parts(team, parts, [&](std::size_t p) {
    const std::size_t end = part_begin(n, p + 1, parts);
    for (std::size_t k = part_begin(n, p, parts); k < end; ++k) {
      if (bad(k)) {
        first[p] = k;
        return;
      }
    }
  });
  return *std::min_element(first.begin(), first.end());
}

// Checks, without the GIL (on TEAM when given), that every coordinate is
// finite, that the offsets start at 0, never fall and end at the corners'
// count, and that every corner names a point; fills USED (per point, 1 when a
// corner names it). The error named is the first in the arrays' order.
template <class Coord>
void check_values(const tables& t, std::vector<uint8_t>& used, worker_team* team = nullptr) {
  const std::size_t n = t.n();
  const auto* xyz = static_cast<const Coord*>(t.points.data());
  const std::size_t odd =
      first_bad(team, 3 * n, [xyz](std::size_t k) { return !std::isfinite(xyz[k]); });
  if (odd < 3 * n) {
    throw py::value_error("point " + std::to_string(odd / 3) + " has a coordinate that is " +
                          (std::isnan(xyz[odd]) ? "NaN" : "infinite"));
  }
  const std::span<const int32_t> start = t.offset_span();
  const std::span<const int32_t> corners = t.corner_span();
  if (start[0] != 0) {
    throw py::value_error("the offsets must begin at 0");
  }
  for (std::size_t p = 0; p + 1 < start.size(); ++p) {
    if (start[p + 1] < start[p]) {
      throw py::value_error("polygon " + std::to_string(p) + " has a negative corner count");
    }
  }
  if (static_cast<std::size_t>(start.back()) != corners.size()) {
    throw py::value_error("the offsets must end at the number of corners");
  }
  used.assign(n, 0);
  uint8_t* const mark = used.data();
  // Parts may mark the same point: each mark is one relaxed atomic store.
  const std::size_t wild = first_bad(team, corners.size(), [&](std::size_t c) {
    const int32_t v = corners[c];
    if (v < 0 || static_cast<std::size_t>(v) >= n) {
      return true;
    }
    std::atomic_ref<uint8_t>(mark[static_cast<std::size_t>(v)]).store(1, std::memory_order_relaxed);
    return false;
  });
  if (wild < corners.size()) {
    const int32_t v = corners[wild];
    throw py::index_error("corner " + std::to_string(wild) + " names point " + std::to_string(v) +
                          ", out of range for " + std::to_string(n) + " points");
  }
}

// A distance as the command line reads -d: rounded to a 32-bit float.
double tool_distance(double distance) {
  if (std::isnan(distance)) {
    throw py::value_error("the distance is NaN");
  }
  return static_cast<double>(static_cast<float>(distance));
}

// A scale as the command line takes -s: finite and above zero as a 32-bit float.
double tool_scale(double scale) {
  const auto s = static_cast<float>(scale);
  if (!std::isfinite(s) || !(s > 0.0F)) {
    throw py::value_error("the scale must be finite and above zero as a 32-bit float");
  }
  return static_cast<double>(s);
}

// A numpy array that takes over VALUES without copying them.
template <class T>
py::array_t<T> array_of(std::vector<T>&& values) {
  auto* held = new std::vector<T>(std::move(values));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

struct mended {
  std::vector<uint32_t> survivor;
  flat_mend_result result;
  int32_t welded = 0;
};

// Starts TEAM for a mesh of N points large enough to be shared out, as the
// command line starts one; none for a small one.
void start_team_for(std::size_t n, std::optional<worker_team>& team) {
  if (n >= kLargeInput && usable_threads() > 1) {
    team.emplace(usable_threads() - 1);
  }
}

// The tool's mend of the flat tables T (on TEAM when given): its weld (in T's
// precision) and removals; the results never depend on the team.
template <class Coord>
mended mend_tables(const tables& t, double distance, worker_team* team) {
  mended m;
  std::vector<uint8_t> used;
  check_values<Coord>(t, used, team);
  const std::span<const Coord> xyz(static_cast<const Coord*>(t.points.data()), 3 * t.n());
  if constexpr (std::is_same_v<Coord, float>) {
    m.welded = weld_survivors_xyz_on(xyz, used, distance, m.survivor, false, team);
  } else {
    m.welded = weld_survivors_xyz_on(xyz, false, used, distance, m.survivor, false, team);
  }
  std::vector<uint8_t>().swap(used);
  m.result =
      flat_mend_on(t.offset_span(), t.corner_span(), static_cast<int32_t>(t.n()), m.survivor, team);
  return m;
}

// The points left, in output order, multiplied by SCALE as the writers
// multiply them (in double, then rounded to the points' type); on TEAM when given.
template <class Coord>
py::array_t<Coord> points_left(const tables& t, const mended& m, double scale, worker_team* team) {
  const auto left = static_cast<py::ssize_t>(m.result.points_left);
  py::array_t<Coord> out({left, py::ssize_t{3}});
  const auto* in = static_cast<const Coord*>(t.points.data());
  Coord* o = out.mutable_data();
  const std::vector<int32_t>& number = m.result.output_number;
  {
    py::gil_scoped_release release;
    const std::size_t n = number.size();
    const std::size_t parts = parts_on(team, n);
    // Each kept point goes to a place of its own: the parts never share one.
    run_in_parts(team, parts, [&](std::size_t p) {
      const std::size_t end = part_begin(n, p + 1, parts);
      for (std::size_t k = part_begin(n, p, parts); k < end; ++k) {
        const bool kept = number[k] != kPointGone && (m.survivor.empty() || m.survivor[k] == k);
        if (kept) {
          const auto q = static_cast<std::size_t>(number[k]);
          for (std::size_t c = 0; c < 3; ++c) {
            o[3 * q + c] = static_cast<Coord>(static_cast<double>(in[3 * k + c]) * scale);
          }
        }
      }
    });
  }
  return out;
}

py::tuple mend_arrays(py::array points, py::array_t<int32_t, py::array::c_style> corners,
                      py::array_t<int32_t, py::array::c_style> offsets, double distance,
                      double scale) {
  const tables t = take_tables(std::move(points), std::move(corners), std::move(offsets));
  const double d = tool_distance(distance);
  const double s = tool_scale(scale);
  const std::size_t polygons = static_cast<std::size_t>(t.offsets.size()) - 1;
  // One team for the checks, the mend and the copies, started once.
  std::optional<worker_team> team;
  mended m;
  std::vector<int32_t> polygon_map;
  {
    py::gil_scoped_release release;
    start_team_for(t.n(), team);
    worker_team* const hands = team ? &*team : nullptr;
    m = t.floats() ? mend_tables<float>(t, d, hands) : mend_tables<double>(t, d, hands);
    polygon_map.assign(polygons, kPointGone);
    const std::vector<int32_t>& source = m.result.source;
    const std::size_t parts = parts_on(hands, source.size());
    // The sources are distinct polygons: the parts never write the same place.
    run_in_parts(hands, parts, [&](std::size_t p) {
      const std::size_t end = part_begin(source.size(), p + 1, parts);
      for (std::size_t q = part_begin(source.size(), p, parts); q < end; ++q) {
        polygon_map[static_cast<std::size_t>(source[q])] = static_cast<int32_t>(q);
      }
    });
  }
  worker_team* const hands = team ? &*team : nullptr;
  py::array out_points = t.floats() ? py::array(points_left<float>(t, m, s, hands))
                                    : py::array(points_left<double>(t, m, s, hands));
  const removal_counts& counts = m.result.counts;
  return py::make_tuple(
      out_points, array_of(std::move(m.result.corners)), array_of(std::move(m.result.start)),
      array_of(std::move(m.result.output_number)), array_of(std::move(polygon_map)), m.welded,
      counts.repeats, counts.degenerates, counts.unused);
}

// plginfo's flat mesh of the tables, in their precision, every code 0.
template <class Coord>
basic_flat_mesh<Coord> flat_of(const tables& t) {
  basic_flat_mesh<Coord> mesh;
  const std::size_t n = t.n();
  const auto* xyz = static_cast<const Coord*>(t.points.data());
  mesh.x.resize(n);
  mesh.y.resize(n);
  mesh.z.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    mesh.x[k] = xyz[3 * k];
    mesh.y[k] = xyz[3 * k + 1];
    mesh.z[k] = xyz[3 * k + 2];
  }
  const std::span<const int32_t> start = t.offset_span();
  const std::span<const int32_t> corners = t.corner_span();
  mesh.start.assign(start.begin(), start.end());
  mesh.corners.assign(corners.begin(), corners.end());
  mesh.codes.assign(start.size() - 1, 0);
  return mesh;
}

// plginfo's JSON document of the analysis.
template <class Coord>
std::string info_json(const tables& t, std::optional<float> distance, const std::string& name) {
  std::vector<uint8_t> used;
  check_values<Coord>(t, used);
  std::vector<uint8_t>().swap(used);
  basic_flat_mesh<Coord> mesh = flat_of<Coord>(t);
  mesh.name = name;
  // The module's writers keep the coordinates, as every format but PLG does.
  const mesh_report report = analyse(mesh, distance, nullptr, output_coords::as_read);
  mesh = {};
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* fp = open_memstream(&text, &length);
  if (fp == nullptr) {
    throw std::bad_alloc();
  }
  write_json(fp, "(arrays)", report);
  const bool failed = std::ferror(fp) != 0;
  std::fclose(fp);
  const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (failed || text == nullptr) {
    throw std::bad_alloc();
  }
  return {text, length};
}

std::string info_arrays(py::array points, py::array_t<int32_t, py::array::c_style> corners,
                        py::array_t<int32_t, py::array::c_style> offsets,
                        std::optional<double> distance, const std::string& name) {
  const tables t = take_tables(std::move(points), std::move(corners), std::move(offsets));
  std::optional<float> d;
  if (distance) {
    // As plginfo's -d: a decimal number, rounded to a float, that does not overflow.
    const auto f = static_cast<float>(*distance);
    if (!std::isfinite(f) || *distance < 0.0) {
      throw py::value_error("the distance must be a finite number of 0 or more");
    }
    d = f;
  }
  py::gil_scoped_release release;
  return t.floats() ? info_json<float>(t, d, name) : info_json<double>(t, d, name);
}

// The lock of the message channel: the library's one channel is captured by one
// file operation at a time, and the output guard of out_file serves one output
// at a time.
std::mutex& channel_lock() {
  static std::mutex lock;
  return lock;
}

// Runs WORK with the message channel on a temporary file and returns what
// was printed; the channel is left without a stream, as the module keeps it.
// The caller holds channel_lock.
template <class Work>
std::string captured(const Work& work) {
  const char* dir = std::getenv("TMPDIR");
  std::string name =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/.meshmend-messages-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    work();  // no text: the exception says what failed without the reason
    return {};
  }
  struct closer {
    int fd;
    ~closer() {
      msg_close();
      close(fd);
    }
  } guard{fd};
  msg_open(name.c_str());
  unlink(name.c_str());
  work();
  msg_close();
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

// The errno value of the library's "Error N opening file" or "Error N
// reading/writing file" message at the start of TEXT, or 0.
int errno_of(const std::string& text) {
  int value = 0;
  char verb[16] = {};
  if (std::sscanf(text.c_str(), "Error %d %15s file ", &value, verb) == 2 &&
      (std::strcmp(verb, "opening") == 0 || std::strcmp(verb, "reading") == 0 ||
       std::strcmp(verb, "writing") == 0)) {
    return value;
  }
  return 0;
}

std::string without_last_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

// Raises OSError(errno, TEXT, PATH) for a system failure (its subclass by the
// errno, as Python's own calls raise), else FORMAT_ERROR with TEXT and the
// file name in its filename attribute.
[[noreturn]] void raise_file_error(const std::string& text, const std::string& path,
                                   const py::object& format_error) {
  const std::string message = without_last_newline(text);
  const int error = errno_of(message);
  py::object exc;
  if (error != 0) {
    exc = py::reinterpret_borrow<py::object>(PyExc_OSError)(error, message, path);
  } else {
    exc = format_error(message);
    exc.attr("filename") = path;
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

template <class Coord>
py::array_t<Coord> points_of(const std::vector<double>& xyz) {
  py::array_t<Coord> out({static_cast<py::ssize_t>(xyz.size() / 3), py::ssize_t{3}});
  Coord* o = out.mutable_data();
  for (std::size_t k = 0; k < xyz.size(); ++k) {
    o[k] = static_cast<Coord>(xyz[k]);
  }
  return out;
}

py::tuple read_file(const std::string& path, const py::object& format_error) {
  mesh_data mesh;
  bool ok = false;
  std::string text;
  {
    py::gil_scoped_release release;
    const std::lock_guard<std::mutex> lock(channel_lock());
    text = captured([&] {
      const mesh_format format = format_of(path);
      if (format == mesh_format::plg) {
        const object_ptr obj(read_plg(path.c_str()));
        if (obj) {
          mesh = mesh_of_object(*obj);
          ok = true;
        }
      } else {
        ok = read_mesh_file(path.c_str(), format, mesh);
      }
      if (!ok) {
        msg_print("Error Reading input file %s\n", path.c_str());
      }
    });
  }
  if (!ok) {
    raise_file_error(text, path, format_error);
  }
  py::array points = mesh.precision == coord_type::f32 ? py::array(points_of<float>(mesh.xyz))
                                                       : py::array(points_of<double>(mesh.xyz));
  std::vector<double>().swap(mesh.xyz);
  return py::make_tuple(points, array_of(std::move(mesh.corners)), array_of(std::move(mesh.start)),
                        mesh.name, mesh.dropped);
}

// The mesh_data the writers take, from the tables T.
template <class Coord>
mesh_data mesh_of(const tables& t) {
  std::vector<uint8_t> used;
  check_values<Coord>(t, used);
  mesh_data mesh;
  mesh.precision = std::is_same_v<Coord, float> ? coord_type::f32 : coord_type::f64;
  const auto* xyz = static_cast<const Coord*>(t.points.data());
  mesh.xyz.assign(xyz, xyz + 3 * t.n());
  const std::span<const int32_t> start = t.offset_span();
  const std::span<const int32_t> corners = t.corner_span();
  mesh.start.assign(start.begin(), start.end());
  mesh.corners.assign(corners.begin(), corners.end());
  return mesh;
}

int32_t write_file(const std::string& path, py::array points,
                   py::array_t<int32_t, py::array::c_style> corners,
                   py::array_t<int32_t, py::array::c_style> offsets, double scale,
                   const std::string& name, bool ascii, const py::object& format_error) {
  const tables t = take_tables(std::move(points), std::move(corners), std::move(offsets));
  const double s = tool_scale(scale);
  bool ok = false;
  write_stats stats;
  std::string text;
  {
    py::gil_scoped_release release;
    mesh_data mesh = t.floats() ? mesh_of<float>(t) : mesh_of<double>(t);
    mesh.name = name;
    mesh.ascii = ascii;
    const std::lock_guard<std::mutex> lock(channel_lock());
    text = captured([&] {
      const mesh_format format = format_of(path);
      if (format == mesh_format::plg) {
        const object_ptr obj = object_of_mesh(mesh);
        ok = write_plg(obj.get(), path.c_str(), static_cast<float>(s), 1) != 0;
      } else {
        ok = write_mesh_file(mesh, path.c_str(), format, s, stats) != 0;
      }
    });
  }
  if (!ok) {
    raise_file_error(text, path, format_error);
  }
  return stats.rounded_points;
}

}  // namespace

PYBIND11_MODULE(_meshmend, m) {
  m.doc() = "The compiled half of meshmend; use the package's functions.";
  m.def("mend", &mend_arrays, py::arg("points"), py::arg("corners"), py::arg("offsets"),
        py::arg("distance"), py::arg("scale"),
        "(points, corners, offsets, distance, scale) -> (points, corners, offsets, point_map, "
        "polygon_map, welded, repeats_removed, degenerate_removed, unused_removed)");
  m.def("info", &info_arrays, py::arg("points"), py::arg("corners"), py::arg("offsets"),
        py::arg("distance"), py::arg("name"), "plginfo's JSON document of the tables");
  m.def("read", &read_file, py::arg("path"), py::arg("format_error"),
        "(path) -> (points, corners, offsets, name, dropped)");
  m.def("write", &write_file, py::arg("path"), py::arg("points"), py::arg("corners"),
        py::arg("offsets"), py::arg("scale"), py::arg("name"), py::arg("ascii"),
        py::arg("format_error"), "writes the tables; returns the points rounded to floats");
  m.attr("default_distance") = static_cast<double>(kMeshmendDefault);
}

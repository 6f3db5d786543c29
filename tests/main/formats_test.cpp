// The whole binary on every format: the format follows each file name, the
// report is the same for the same mesh, and a mesh goes from any format to any
// other with the weld and the removals of the PLG path.
#include "meshmend/formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "meshmend/msg.h"
#include "meshmend/rw_plg.h"
#include "support/files.h"
#include "support/run_binary.h"

namespace {

// Two tiles that should share an edge, as a soup (each facet with its own
// corners, as STL holds them): corner 3 lies 0.2 from corner 1 in z, corner 5
// is corner 2 again.
const std::string kPlg =
    "tiles 6 2\n0 0 0\n10 0 0\n0 10 0\n10 0 0.2\n10 10 0\n0 10 0\n0x0 3 0 1 2\n0x0 3 3 4 5\n";
const std::string kObj =
    "# two tiles\no tiles\nv 0 0 0\nv 10 0 0\nv 0 10 0\nv 10 0 0.2\nv 10 10 0\nv 0 10 0\n"
    "vn 0 0 1\nf 1 2 3\nf -3//1 -2//1 -1//1\n";
const std::string kOff =
    "OFF\n# two tiles\n6 2 0\n0 0 0\n10 0 0\n0 10 0\n10 0 0.2\n10 10 0\n"
    "0 10 0\n3 0 1 2\n3 3 4 5 255 0 0\n";
const std::string kPly =
    "ply\nformat ascii 1.0\ncomment two tiles\nelement vertex 6\nproperty float x\n"
    "property float y\nproperty float z\nelement face 2\nproperty list uchar int vertex_indices\n"
    "end_header\n0 0 0\n10 0 0\n0 10 0\n10 0 0.2\n10 10 0\n0 10 0\n3 0 1 2\n3 3 4 5\n";
const std::string kStl =
    "solid tiles\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 10 0 0\nvertex 0 10 0\n"
    "endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex 10 0 0.2\nvertex 10 10 0\n"
    "vertex 0 10 0\nendloop\nendfacet\nendsolid tiles\n";

struct input_case {
  const char* name;
  const std::string* text;
  const char* warning;  // what the reader drops, as the run names it
};

const input_case kInputs[] = {
    {"in.plg", &kPlg, ""},
    {"in.OBJ", &kObj, "meshmend: warning: the normals of in.OBJ are not kept\n"},
    {"in.off", &kOff, "meshmend: warning: the face colours of in.off are not kept\n"},
    {"in.ply", &kPly, ""},
    {"in.Stl", &kStl, "meshmend: warning: the normals of in.Stl are not kept\n"},
};

const char* const kOutputs[] = {"out.plg", "out.stl", "out.obj", "out.ply", "out.off"};

std::string report(const std::string& in, const std::string& out) {
  return "Reading from " + in + "\nOutput to " + out +
         "\nInput Object contains 6 points and 2 faces\n"
         "Weld points within 0.500000 \nCheck Points\n\nWelded 2 points\n"
         "Remove repeat vertex references: 0 removed\n"
         "Remove degenerate polygons: 0 removed\n"
         "Remove unused points: 2 removed\n"
         "Output Object contains 4 points and 2 faces\n";
}

// STL holds each facet with corners of its own: MESH as that soup.
mesh_data as_soup(const mesh_data& mesh) {
  mesh_data soup;
  for (const int32_t c : mesh.corners) {
    const auto k = static_cast<std::size_t>(c);
    for (std::size_t a = 0; a < 3; ++a) {
      soup.xyz.push_back(mesh.xyz[3 * k + a]);
    }
    soup.corners.push_back(static_cast<int32_t>(soup.corners.size()));
  }
  return soup;
}

// The mesh in FILE, read by the library as the tool reads it.
mesh_data read_back(const std::string& file) {
  msg_open("/dev/null");
  mesh_data mesh;
  if (format_of(file) == mesh_format::plg) {
    object_ptr obj(read_plg(file.c_str()));
    if (obj) {
      mesh = mesh_of_object(*obj);
    }
  } else {
    read_mesh_file(file.c_str(), format_of(file), mesh);
  }
  msg_open(nullptr);
  return mesh;
}

TEST(Formats, EveryInputToEveryOutputMendsTheSameMesh) {
  mesh_data want;
  want.xyz = {0, 0, 0, 10, 0, 0, 0, 10, 0, 10, 10, 0};
  want.corners = {0, 1, 2, 1, 3, 2};
  for (const input_case& in : kInputs) {
    for (const char* out : kOutputs) {
      SCOPED_TRACE(std::string(in.name) + " to " + out);
      temp_dir work;
      write_file(work.file(in.name), *in.text);
      const run_result r =
          run_binary({"meshmend", "-d", "0.5", in.name, out}, work.path().string());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, report(in.name, out));
      EXPECT_EQ(r.err, in.warning);
      const mesh_data mended = read_back(work.file(out));
      const mesh_data expected = format_of(out) == mesh_format::stl ? as_soup(want) : want;
      EXPECT_EQ(mended.xyz, expected.xyz);
      EXPECT_EQ(mended.corners, expected.corners);
      EXPECT_EQ(mended.polygons(), 2);
    }
  }
}

// Points in a format of doubles keep every digit through a mend with nothing
// to weld, in every text format, and are rounded (and said so) in STL.
TEST(Formats, DoublesKeepTheirDigitsAndAreRoundedOnlyForFloatFormats) {
  const std::string obj =
      "v 512345.678 4100000.125 12.000001\nv 512345.679 4100000.126 12.5\n"
      "v 512346.1 4100001 13\nf 1 2 3\n";
  temp_dir work;
  write_file(work.file("in.obj"), obj);
  for (const char* out : {"out.obj", "out.off", "out.ply"}) {
    SCOPED_TRACE(out);
    const run_result r = run_binary({"meshmend", "-d", "0", "in.obj", out}, work.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const mesh_data back = read_back(work.file(out));
    EXPECT_EQ(back.xyz, (std::vector<double>{512345.678, 4100000.125, 12.000001, 512345.679,
                                             4100000.126, 12.5, 512346.1, 4100001, 13}));
  }
  const run_result stl =
      run_binary({"meshmend", "-d", "0", "in.obj", "out.stl"}, work.path().string());
  EXPECT_EQ(stl.status, 0);
  EXPECT_EQ(stl.err,
            "meshmend: warning: 3 points of out.stl have coordinates rounded to 32-bit floats\n");
}

// The weld compares the doubles: 0.001 apart welds at -d 0.001 far from the
// origin, where 32-bit floats could not tell the points apart.
TEST(Formats, TheWeldComparesDoublesFarFromTheOrigin) {
  const std::string obj =
      "v 512345.678 0 0\nv 512345.679 0 0\nv 512345.6805 0 0\nv 512346 1 0\n"
      "f 1 2 4\nf 3 2 4\n";
  temp_dir work;
  write_file(work.file("in.obj"), obj);
  const run_result r =
      run_binary({"meshmend", "-d", "0.0010001", "in.obj", "out.obj"}, work.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Welded 1 points\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_back(work.file("out.obj")).xyz,
            (std::vector<double>{512345.678, 0, 0, 512345.6805, 0, 0, 512346, 1, 0}));
}

// -s multiplies what is written, in every format; -d stays in the input's units.
TEST(Formats, ScaleMultipliesTheWrittenCoordinates) {
  temp_dir work;
  write_file(work.file("in.off"), kOff);
  for (const char* out : {"out.obj", "out.off", "out.ply", "out.stl", "out.plg"}) {
    SCOPED_TRACE(out);
    const run_result r =
        run_binary({"meshmend", "-d", "0.5", "-s", "0.5", "in.off", out}, work.path().string());
    EXPECT_EQ(r.status, 0);
    mesh_data want;
    want.xyz = {0, 0, 0, 5, 0, 0, 0, 5, 0, 5, 5, 0};
    want.corners = {0, 1, 2, 1, 3, 2};
    const mesh_data back = read_back(work.file(out));
    EXPECT_EQ(back.xyz, format_of(out) == mesh_format::stl ? as_soup(want).xyz : want.xyz);
  }
}

// A coordinate that the output's type cannot hold once scaled is never written
// as an infinity or as a clamped value: floats taken past their range are
// written as doubles where the format has them; otherwise the run fails with
// status 4 and keeps the old file.
TEST(Formats, ScaledCoordinatesBeyondTheOutputsRange) {
  const std::string stl =
      "solid t\nfacet normal 0 0 0\nouter loop\nvertex 3e38 0 0\nvertex 0 1 0\n"
      "vertex 0 0 1\nendloop\nendfacet\nendsolid t\n";
  const std::string huge_obj = "v 1e300 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n";
  struct range_case {
    const char* in;
    const std::string* text;
    const char* scale;
    const char* out;
    int status;
    double first;  // the first coordinate read back when written
  };
  const range_case cases[] = {
      {"in.stl", &stl, "10", "out.obj", 0, 3e39},
      {"in.stl", &stl, "10", "out.off", 0, 3e39},
      {"in.stl", &stl, "10", "out.ply", 0, 3e39},
      {"in.stl", &stl, "10", "out.stl", 4, 0},
      {"in.obj", &huge_obj, "1", "out.plg", 4, 0},
      {"in.obj", &huge_obj, "1e30", "out.obj", 4, 0},
      {"in.obj", &huge_obj, "1", "out.ply", 0, 1e300},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(std::string(c.out) + " -s " + c.scale);
    temp_dir work;
    write_file(work.file(c.in), *c.text);
    write_file(work.file(c.out), "old bytes");
    const run_result r =
        run_binary({"meshmend", "-d", "0", "-s", c.scale, c.in, c.out}, work.path().string());
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      const mesh_data back = read_back(work.file(c.out));
      ASSERT_EQ(back.xyz.size(), 9U);
      // The float 3e38 times 10, formed in double, as the writer forms it.
      const double want = c.first == 3e39 ? static_cast<double>(3e38F) * 10 : c.first;
      EXPECT_EQ(back.xyz[0], want);
    } else {
      EXPECT_NE(r.out.find("Error writing file " + std::string(c.out) +
                           ": 1 points lie beyond the range of its coordinates\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(read_file(work.file(c.out)), "old bytes");
    }
  }
}

// A PLG file's polygon codes have no place in the other formats.
TEST(Formats, PlgCodesAreNamedWhenNotKept) {
  temp_dir work;
  write_file(work.file("in.plg"), "t 3 1\n0 0 0\n1 0 0\n0 1 0\n0x11 3 0 1 2\n");
  const run_result r = run_binary({"meshmend", "in.plg", "out.obj"}, work.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "meshmend: warning: the polygon codes of in.plg are not kept\n");
}

// A damaged file of any format ends with status 2, its reason and the line of
// the pipeline, and leaves the old output as it was.
TEST(Formats, DamagedInputKeepsTheOldOutput) {
  struct damaged {
    const char* name;
    std::string text;
    std::string reason;
  };
  const damaged cases[] = {
      {"in.obj", "v 0 0 0\nf 1 2 3\n", "Error: in.obj line 2: index 2 out of range\n"},
      {"in.stl", std::string(80, 'x') + std::string("\x05\x00\x00\x00", 4),
       "Error: in.stl byte 80: file size 84 does not match 5 facets\n"},
      {"in.ply", "ply\nformat ascii 1.0\nelement vertex 2000000000\nproperty float x\n",
       "Error: in.ply line 5: no end_header\n"},
      {"in.off", "OFF\n2000000000 1 0\n0 0 0\n",
       "Error: in.off line 3: premature end of file: 1 of 2000000000 vertices read\n"},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir work;
    write_file(work.file(c.name), c.text);
    write_file(work.file("out.ply"), "old bytes");
    const run_result r = run_binary({"meshmend", c.name, "out.ply"}, work.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Reading from " + std::string(c.name) + "\nOutput to out.ply\n" + c.reason +
                         "Error Reading input file " + c.name + "\n");
    EXPECT_EQ(read_file(work.file("out.ply")), "old bytes");
  }
  temp_dir work;
  const run_result missing = run_binary({"meshmend", "none.stl", "out.stl"}, work.path().string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out,
            "Reading from none.stl\nOutput to out.stl\nError 2 opening file none.stl\n"
            "Error Reading input file none.stl\n");
}

// The output of another format goes through the same atomic file as PLG: a
// failed write is reported, ends with status 4 and keeps the old file.
TEST(Formats, FailedWritesKeepTheOldFile) {
  temp_dir work;
  write_file(work.file("in.off"), kOff);
  write_file(work.file("out.stl"), "old bytes");
  run_options limited;
  limited.cwd = work.path().string();
  limited.file_size_limit = 100;
  const run_result r = run_binary({"meshmend", "in.off", "out.stl"}, limited);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("Error 27 writing file out.stl\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(work.file("out.stl")), "old bytes");
}

}  // namespace

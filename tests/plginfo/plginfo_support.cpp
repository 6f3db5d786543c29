/*
 * Runs plginfo through the shell and collects its exit status and streams, and builds the meshes
 * that the tests feed to it. Random meshes come out as flat_mesh, which plg_text turns into file
 * text, parse_plg reads back from such text, and make_object turns into linked points and
 * polygons. The polygon functions share one layout: corners of polygon p lie in corners from
 * start[p] up to, not including, start[p + 1], so start has one entry more than there are
 * polygons.
 */
#include "plginfo/plginfo_support.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "support/files.h"
#include "support/run_binary.h"

namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. The word it's becomes 'it'\''s', and an
// empty word becomes '', which still counts as an argument.
std::string shell_word(const std::string& word) {
  std::string q = "'";
  for (const char c : word) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return q + "'";
}

}  // namespace

tool_run run_plginfo(const std::vector<std::string>& args, const std::string& input,
                     int file_blocks, const std::string& output) {
  temp_dir dir;
  // An ignored signal stays ignored in the program the shell starts, so a write past the ulimit
  // fails with an error that plginfo can report instead of killing it.
  std::string command = "trap '' XFSZ; ";
  if (file_blocks > 0) {
    command += "ulimit -f " + std::to_string(file_blocks) + "; ";
  }
  command += shell_word(PLGINFO_BIN);
  for (const std::string& a : args) {
    command += " " + shell_word(a);
  }
  // With no input, /dev/null gives an immediate end of file, so a run that reads standard input
  // cannot wait on the terminal.
  command += " <" + shell_word(input.empty() ? "/dev/null" : input);
  command += " >" + shell_word(output.empty() ? dir.file("out") : output) + " 2>" +
             shell_word(dir.file("err"));
  tool_run run;
  // The command is quoted a second time as a whole, because std::system's own shell strips one
  // level before the inner sh sees it.
  const int raw = std::system(("sh -c " + shell_word(command)).c_str());
  // Death by a signal is given as 128 plus its number, the shell's own convention, so 11 gives
  // 139.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = output.empty() ? read_file(dir.file("out")) : "";
  run.err = read_file(dir.file("err"));
  return run;
}

std::string plg_text(const flat_mesh& mesh) {
  // The header is split at blanks, so an empty name would let the point count be read as the name.
  std::string text = fmt::format("{} {} {}\n", mesh.name.empty() ? "mesh" : mesh.name,
                                 mesh.points(), mesh.polygons());
  for (int32_t i = 0; i < mesh.points(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    text += fmt::format("{} {} {}\n", mesh.x[k], mesh.y[k], mesh.z[k]);
  }
  for (int32_t p = 0; p < mesh.polygons(); ++p) {
    const auto k = static_cast<std::size_t>(p);
    text += fmt::format("0x{:x} {}", mesh.codes[k], mesh.start[k + 1] - mesh.start[k]);
    for (int32_t c = mesh.start[k]; c < mesh.start[k + 1]; ++c) {
      text += fmt::format(" {}", mesh.corners[static_cast<std::size_t>(c)]);
    }
    text += "\n";
  }
  return text;
}

flat_mesh parse_plg(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    const auto cut = line.find_first_of("#*");
    line = line.substr(0, cut);
    // Dropping blank and comment-only lines lets the code below find records by position: point i
    // at 1 + i, polygon p at 1 + points + p. Text with no records makes lines.at(0) throw.
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      lines.push_back(line);
    }
  }
  flat_mesh mesh;
  std::istringstream head(lines.at(0));
  int32_t points = 0;
  int32_t polys = 0;
  head >> mesh.name >> points >> polys;
  mesh.start.push_back(0);
  for (int32_t i = 0; i < points; ++i) {
    std::istringstream l(lines.at(static_cast<std::size_t>(1 + i)));
    float x = 0, y = 0, z = 0;
    l >> x >> y >> z;
    mesh.x.push_back(x);
    mesh.y.push_back(y);
    mesh.z.push_back(z);
  }
  for (int32_t p = 0; p < polys; ++p) {
    std::istringstream l(lines.at(static_cast<std::size_t>(1 + points + p)));
    std::string code;
    int32_t k = 0;
    l >> code >> k;
    // Base 0 takes the base from the prefix, so 0x1 is read as hexadecimal.
    mesh.codes.push_back(static_cast<uint32_t>(std::stoul(code, nullptr, 0)));
    for (int32_t c = 0; c < k; ++c) {
      int32_t v = 0;
      l >> v;
      mesh.corners.push_back(v);
    }
    // Polygons of 3 and 4 corners leave start as 0, 3, 7.
    mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
  }
  return mesh;
}

flat_mesh random_mesh(std::mt19937& rng, int32_t n, int32_t m) {
  flat_mesh mesh;
  mesh.name = "random";
  std::uniform_int_distribution<int> lattice(0, 6);
  std::uniform_int_distribution<int> jitter(-3, 3);
  // n must be at least 1, or this range is empty.
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::uniform_int_distribution<int> size(1, 5);
  std::uniform_int_distribution<int> coin(0, 9);
  for (int32_t i = 0; i < n; ++i) {
    // Lattice steps of 10 with jitter of a few hundredths; now and then a copy
    // of an earlier point, exact or a hair off.
    if (i > 0 && coin(rng) < 2) {
      const auto k = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, i - 1)(rng));
      mesh.x.push_back(mesh.x[k] + (coin(rng) < 5 ? 0.0F : 0.01F));
      mesh.y.push_back(mesh.y[k]);
      mesh.z.push_back(mesh.z[k]);
      continue;
    }
    mesh.x.push_back(static_cast<float>(lattice(rng) * 10) +
                     static_cast<float>(jitter(rng)) * 0.01F);
    mesh.y.push_back(static_cast<float>(lattice(rng) * 10) +
                     static_cast<float>(jitter(rng)) * 0.01F);
    mesh.z.push_back(static_cast<float>(lattice(rng) % 2 * 10));
  }
  mesh.start.push_back(0);
  for (int32_t p = 0; p < m; ++p) {
    // Seven times in ten 2 is added, so sizes run from 1 to 7 with triangles and larger favoured.
    const int k = size(rng) + (coin(rng) < 7 ? 2 : 0);
    for (int c = 0; c < k; ++c) {
      // The test c > 0 keeps corners.back() within this polygon.
      const bool repeat = c > 0 && coin(rng) == 0;
      mesh.corners.push_back(repeat ? mesh.corners.back() : pick(rng));
    }
    mesh.codes.push_back(static_cast<uint32_t>(coin(rng) % 3));
    mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
  }
  return mesh;
}

object_ptr make_object(const flat_mesh& mesh) {
  object_ptr obj(new_object());
  set_name(obj.get(), mesh.name.c_str());
  // Maps a point's index to its node, so polygons that name the same index share one point. Corner
  // indices are not checked here and must be below the point count.
  std::vector<point_t*> pts(mesh.x.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    point_t* pt = new_point();
    pt->x = mesh.x[i];
    pt->y = mesh.y[i];
    pt->z = mesh.z[i];
    add_point(obj.get(), pt);
    pts[i] = pt;
  }
  for (int32_t p = 0; p < mesh.polygons(); ++p) {
    poly_t* poly = new_poly();
    poly->code = mesh.codes[static_cast<std::size_t>(p)];
    for (int32_t c = mesh.start[static_cast<std::size_t>(p)];
         c < mesh.start[static_cast<std::size_t>(p) + 1]; ++c) {
      vertex_t* v = new_vertex();
      v->pt = pts[static_cast<std::size_t>(mesh.corners[static_cast<std::size_t>(c)])];
      ll_append(poly->vtx, v);
    }
    ll_append(obj->polys, poly);
  }
  return obj;
}

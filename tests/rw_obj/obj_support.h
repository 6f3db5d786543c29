#pragma once
// Helpers for the OBJ tests: the reader with its messages captured, the writer
// into memory, and exact comparison of meshes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "meshmend/mesh_data.h"
#include "meshmend/msg.h"
#include "rw_obj/rw_obj.h"
#include "support/files.h"

namespace obj_test {

// Runs read_obj on BYTES as "in.obj" (in PARTS stretches when not 0) with the
// message channel on a file; MESSAGES gets what it printed.
inline bool read_captured(std::string_view bytes, mesh_data& mesh, std::string& messages,
                          std::size_t parts = 0) {
  static const temp_dir dir;  // one for the test program
  static const std::string log = dir.file("messages.txt");
  EXPECT_EQ(msg_open(log.c_str()), 1);
  const bool ok = parts == 0 ? read_obj(bytes, "in.obj", mesh)
                             : read_obj_in_parts(bytes, "in.obj", mesh, parts);
  msg_close();
  msg_open(nullptr);
  messages = read_file(log);
  return ok;
}

// The bytes write_obj gives for MESH (in PARTS parts when not 0); OK tells
// whether it reported success.
inline std::string written(const mesh_data& mesh, double scale, bool& ok, std::size_t parts = 0) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  EXPECT_NE(fp, nullptr);
  write_stats stats;
  ok = parts == 0 ? write_obj(fp, mesh, scale, stats)
                  : write_obj_in_parts(fp, mesh, scale, stats, parts);
  EXPECT_EQ(stats.rounded_points, 0);
  std::fclose(fp);
  std::string text(data, size);
  std::free(data);
  return text;
}

inline std::string written(const mesh_data& mesh) {
  bool ok = false;
  std::string text = written(mesh, 1.0, ok);
  EXPECT_TRUE(ok);
  return text;
}

// Every coordinate bit for bit (the sign of zero counts), the polygons, the
// name, the dropped nouns and the flags.
inline void expect_same(const mesh_data& a, const mesh_data& b) {
  ASSERT_EQ(a.xyz.size(), b.xyz.size());
  for (std::size_t k = 0; k < a.xyz.size(); ++k) {
    ASSERT_EQ(std::bit_cast<uint64_t>(a.xyz[k]), std::bit_cast<uint64_t>(b.xyz[k]))
        << "coordinate " << k << ": " << a.xyz[k] << " vs " << b.xyz[k];
  }
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.corners, b.corners);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.dropped, b.dropped);
  EXPECT_EQ(a.precision, b.precision);
  EXPECT_EQ(a.ascii, b.ascii);
}

}  // namespace obj_test

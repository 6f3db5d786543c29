#pragma once
// For the OFF tests: the message channel on a temporary file, a mesh's
// polygons as lists, and exact comparison of two meshes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "meshmend/mesh_data.h"
#include "meshmend/msg.h"
#include "support/files.h"

namespace off_test {

// Runs READ (a callable taking no arguments and returning bool) with the
// message channel on a fresh file; gives its result and sets MESSAGES.
class message_log {
 public:
  ~message_log() { msg_open(nullptr); }

  template <class F>
  bool capture(F read, std::string& messages) {
    EXPECT_EQ(msg_open(path_.c_str()), 1);
    const bool ok = read();
    msg_close();
    messages = read_file(path_);
    return ok;
  }

 private:
  temp_dir dir_;
  std::string path_ = dir_.file("messages.txt");
};

inline std::vector<std::vector<int32_t>> polygons(const mesh_data& m) {
  std::vector<std::vector<int32_t>> out;
  for (std::size_t p = 0; p + 1 < m.start.size(); ++p) {
    out.emplace_back(m.corners.begin() + m.start[p], m.corners.begin() + m.start[p + 1]);
  }
  return out;
}

// The coordinates' bits, so that the sign of zero counts.
inline std::vector<uint64_t> bits(const std::vector<double>& xyz) {
  std::vector<uint64_t> out;
  for (double v : xyz) {
    out.push_back(std::bit_cast<uint64_t>(v));
  }
  return out;
}

// Everything the reader fills, compared exactly.
inline void expect_same(const mesh_data& a, const mesh_data& b) {
  EXPECT_EQ(bits(a.xyz), bits(b.xyz));
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.corners, b.corners);
  EXPECT_EQ(a.dropped, b.dropped);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.precision, b.precision);
  EXPECT_EQ(a.ascii, b.ascii);
}

}  // namespace off_test

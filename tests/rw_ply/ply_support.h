#pragma once
// Helpers for the PLY tests: reads with their message captured, binary bodies
// built value by value, and meshes compared bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/mesh_data.h"
#include "meshmend/msg.h"
#include "rw_ply/rw_ply.h"
#include "support/files.h"
#include "support/mesh_checks.h"

namespace ply_test {

using reader_fn = bool (*)(std::string_view, const char*, mesh_data&);

struct outcome {
  bool ok = false;
  mesh_data mesh;
  std::string message;  // what the reader printed
};

// Points the message channel at a temp file while it lives.
class capture {
 public:
  capture() : path_(dir_.file("channel.txt")) { EXPECT_EQ(msg_open(path_.c_str()), 1); }
  ~capture() { msg_open(nullptr); }
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;

  // Reads BYTES as "t.ply" with READER, with what it printed.
  outcome read(std::string_view bytes, reader_fn reader = read_ply) {
    outcome o;
    o.ok = reader(bytes, "t.ply", o.mesh);
    msg_flush();
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(seen_));
    o.message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    seen_ += o.message.size();
    return o;
  }

 private:
  temp_dir dir_;
  std::string path_;
  std::size_t seen_ = 0;  // what earlier reads printed
};

// A header followed by a binary body put together value by value.
class body {
 public:
  explicit body(std::string header, bool big = false) : bytes_(std::move(header)), big_(big) {}

  template <class T>
  body& put(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if (big_ == (std::endian::native == std::endian::little)) {
      for (std::size_t k = 0; k < sizeof(T) / 2; ++k) {
        std::swap(raw[k], raw[sizeof(T) - 1 - k]);
      }
    }
    bytes_.append(reinterpret_cast<const char*>(raw), sizeof(T));
    return *this;
  }
  template <class T>
  body& put3(T a, T b, T c) {
    return put(a).put(b).put(c);
  }
  std::size_t size() const { return bytes_.size(); }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
  bool big_;
};

using mesh_checks::bits;
using mesh_checks::expect_same;
using mesh_checks::polygons;

}  // namespace ply_test

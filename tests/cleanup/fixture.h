#pragma once
// The cleanup tests' meshes as tables (tests/support/mesh.h) and a capture of
// the message channel.
#include <gtest/gtest.h>

#include <string>

#include "meshmend/msg.h"
#include "support/files.h"
#include "support/mesh.h"

namespace cleanup_test {

// The meshes of tests/support/mesh.h, by their names here too.
using namespace test_mesh;

// Points the message channel at a temp file for the life of the capture, then
// back at standard output.
class channel_capture {
 public:
  channel_capture() : path_(dir_.file("channel.txt")) { EXPECT_EQ(msg_open(path_.c_str()), 1); }
  ~channel_capture() { msg_open(nullptr); }
  channel_capture(const channel_capture&) = delete;
  channel_capture& operator=(const channel_capture&) = delete;

  const std::string& path() const { return path_; }
  // Everything written since the capture began.
  std::string text() const {
    msg_flush();
    return read_file(path_);
  }

 private:
  temp_dir dir_;
  std::string path_;
};

}  // namespace cleanup_test

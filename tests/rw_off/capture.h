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
#include "support/mesh_checks.h"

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

using mesh_checks::bits;
using mesh_checks::expect_same;
using mesh_checks::polygons;

}  // namespace off_test

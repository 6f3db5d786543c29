#pragma once
// Whole-file reads and writes for tests.
#include <fstream>
#include <sstream>
#include <string>

// The file's bytes, or "" when it cannot be opened.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates or replaces PATH with exactly BYTES.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

#pragma once
// A whole input file held in memory for a reader that parses bytes: a regular
// file is mapped read-only, anything else (a pipe, a device) is read to its end.
#include <cstddef>
#include <string>
#include <string_view>

class whole_file {
 public:
  // Opens and takes in NAME. On failure bytes() is empty, ERROR holds the errno
  // value and OPENED whether the open itself succeeded (a folder opens, then
  // cannot be read).
  static whole_file read(const char* name, int& error, bool& opened);

  whole_file(whole_file&& other) noexcept;
  whole_file& operator=(whole_file&& other) noexcept;
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;
  ~whole_file();

  std::string_view bytes() const { return {data_, size_}; }

 private:
  whole_file() = default;
  void release();

  const char* data_ = "";
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::string read_;  // the bytes of a file that could not be mapped
};

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rw_plg/reader.h"
#include "support/files.h"

namespace {

// Every line the lines source LINES gives, in order.
template <class Lines>
std::vector<std::string> all_lines(Lines& lines) {
  std::vector<std::string> out;
  std::string_view line;
  while (lines.next(line)) {
    out.emplace_back(line);
  }
  return out;
}

// The first buffer of a file read in blocks is sized from the size the file is
// expected to have. Whatever that size says, too small (a file that grew, or
// one whose size reads as 0), exact or too large, the lines are those of the
// text held in memory: short ones, one longer than a whole read block, and a
// last one without line feed.
TEST(BlockLines, LinesDoNotDependOnTheExpectedSize) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), ' ') + "x\n";
    if (i == 15000) {
      text += std::string(600000, 'y') + "\n";
    }
  }
  text += "last";
  const temp_dir dir;
  const std::string path = dir.file("lines.txt");
  write_file(path, text);
  plg_reader::text_lines reference_lines(text);
  const std::vector<std::string> reference = all_lines(reference_lines);
  for (const std::size_t expected :
       {std::size_t{0}, std::size_t{1}, std::size_t{100}, text.size() - 1, text.size(),
        text.size() + 1000, std::size_t{SIZE_MAX}}) {
    SCOPED_TRACE(expected);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    plg_reader::block_lines lines(fd, expected);
    EXPECT_EQ(all_lines(lines), reference);
    close(fd);
  }
  // A small file whose size is known exactly, with and without its last line feed.
  for (const std::string_view small : {std::string_view("a\nbb\n"), std::string_view("a\nbb")}) {
    write_file(path, std::string(small));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    plg_reader::block_lines lines(fd, small.size());
    EXPECT_EQ(all_lines(lines), (std::vector<std::string>{"a", "bb"}));
    close(fd);
  }
}

}  // namespace

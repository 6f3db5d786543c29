#include <stdio.h>  // getline
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "meshmend/fatal.h"
#include "meshmend/msg.h"
#include "meshmend/rw_plg.h"
#include "rw_plg/reader.h"
#include "scan/scan.h"

// The PLG text, line by line:
//   file     := ( empty-line* data-line )*     -- comments cut at "\n", "#" or "*"
//   header   := name count count ...           -- "%s %d %d"; N >= 0
//   point    := float float float ...          -- "%f %f %f", decimal only
//   polygon  := code? word*                    -- words split at " \t" only
// The first data line is the header, the next N are points, the next M
// polygons; a polygon's first word is its vertex count K, the next K its
// 0-based point indices. Lines behind the last polygon are never read.
//
// A line's text ends at its first NUL byte, and its comment at the first "#" or
// "*": all three are cut marks, and the parsers below stop at the first one
// instead of cutting the line first, which reads every line only once.

namespace plg_reader {
namespace {
constexpr const char* kModule = "rw_plg";

bool is_cut_mark(char c) { return c == '#' || c == '*' || c == '\0'; }

// Where the text of LINE ends: at its first cut mark, or at its end.
std::size_t text_length(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && !is_cut_mark(line[n])) {
    ++n;
  }
  return n;
}

// True when the text of LINE holds a character that is not white space.
bool is_data_line(std::string_view line) {
  for (const char c : line) {
    if (!scan_is_space(c)) {
      return !is_cut_mark(c);
    }
  }
  return false;
}

// A line buffer that cannot grow takes the path of every failed allocation.
[[noreturn]] void out_of_memory() {
  if (const std::new_handler handler = std::get_new_handler()) {
    handler();
  }
  fatal_assert("buf != NULL", kModule, __LINE__);
}

// The next data line of LINES; false at the end of the input.
template <class Lines>
bool find_data_line(Lines& lines, std::string_view& line) {
  while (lines.next(line)) {
    if (is_data_line(line)) {
      return true;
    }
  }
  return false;
}

template <class Lines>
bool next_data_line_of(Lines& lines, std::string_view& line) {
  if (find_data_line(lines, line)) {
    return true;
  }
  print_premature_eof();
  return false;
}

// Three floats as "%f %f %f" reads them, each from where the previous ended.
// No cut mark can be part of a number, so the numbers end at the first one.
// A coordinate that overflows a float makes the line bad.
bool parse_point(std::string_view line, float& x, float& y, float& z) {
  const char* p = line.data();
  const char* const limit = p + line.size();
  return scan_float(p, limit, x, p) == scan_status::ok &&
         scan_float(p, limit, y, p) == scan_status::ok &&
         scan_float(p, limit, z, p) == scan_status::ok;
}

// Splits a polygon line into words at blanks and tabs only; any other white
// space (a carriage return, say) stays inside its word. The words end at the
// line's first cut mark.
class word_cursor {
 public:
  word_cursor(const char* p, const char* limit) : p_(p), limit_(limit) {}

  // The next word, keeping the place for the following call; false when none
  // is left. NUMBER tells whether the word begins with an int32 as "%d" reads
  // it (VALUE); the digits that a word begins with are read on the way.
  bool next(std::string_view& word, bool& number, int32_t& value) {
    while (p_ < limit_ && is_blank(*p_)) {
      ++p_;
    }
    const char* const start = p_;
    uint64_t digits = 0;  // exact up to 19 digits; more are read again below
    while (p_ < limit_ && is_digit(*p_)) {
      digits = digits * 10 + static_cast<unsigned>(*p_ - '0');
      ++p_;
    }
    if (p_ - start > kExactDigits) {
      digits = saturated(start, p_);
    }
    const bool leading_digits = p_ != start;
    while (p_ < limit_ && !is_blank(*p_) && !is_cut_mark(*p_)) {
      ++p_;
    }
    if (p_ < limit_ && is_cut_mark(*p_)) {
      limit_ = p_;  // the rest is comment
    }
    word = std::string_view(start, static_cast<std::size_t>(p_ - start));
    if (leading_digits) {
      number = digits <= kInt32Max;
      value = number ? static_cast<int32_t>(digits) : value;
    } else {
      const char* end = nullptr;
      number = scan_int(start, p_, value, end) == scan_status::ok;
    }
    return p_ != start;
  }

 private:
  static constexpr uint64_t kInt32Max = 0x7FFFFFFF;
  static constexpr std::ptrdiff_t kExactDigits = 19;  // 10^19 - 1 fits in 64 bits
  // The digits from P to END as a number that saturates just above kInt32Max.
  static uint64_t saturated(const char* p, const char* end) {
    uint64_t digits = 0;
    for (; p < end && digits <= kInt32Max; ++p) {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    return digits;
  }
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  const char* p_;
  const char* limit_;
};

// Parses one polygon line into OUT: its code, count and indices (each checked
// against the KNOWN points). False, with the reason in out.stop and nothing
// added, when the line is bad.
bool parse_poly(std::string_view line, int64_t known, parsed_lines& out) {
  const char* const begin = line.data();
  const char* const limit = begin + line.size();
  const char* rest = begin;
  // Only the low 16 bits of the code are kept. No cut mark continues a number.
  const uint32_t code = scan_unsigned_auto(begin, limit, rest) & 0xFFFFU;
  // The count, then as many corners, each a known point.
  word_cursor words(rest, limit);
  std::string_view word;
  bool number = false;
  int32_t count = 0;
  stop_reason& stop = out.stop;
  if (!words.next(word, number, count)) {
    stop.what = stop_reason::kind::no_count;
    return false;
  }
  if (!number) {
    stop.what = stop_reason::kind::bad_count;
    return false;
  }
  const std::size_t first = out.corners.size();
  out.corners.push_back(count);
  for (int32_t k = 0; k < count;) {
    ++k;
    int32_t index = 0;
    const char* error = nullptr;
    if (!words.next(word, number, index)) {
      error = "Error: reading poly vertex\n";
      word = "(null)";
    } else if (!number) {
      error = "Error: reading poly vertex\n";
    } else if (index < 0 || index >= known) {
      // The file's index is 0-based; point numbers start at 1.
      error = "Error: bad poly vertex\n";
    }
    if (error != nullptr) {
      out.corners.resize(first);
      stop = {stop_reason::kind::bad_vertex, error, k, count, std::string(word)};
      return false;
    }
    out.corners.push_back(index);
  }
  out.codes.push_back(code);
  return true;
}

}  // namespace

stream_lines::~stream_lines() { std::free(buf_); }

bool stream_lines::next(std::string_view& line) {
  const ssize_t n = getline(&buf_, &size_, fp_);
  if (n < 0) {
    if (std::feof(fp_) == 0 && std::ferror(fp_) == 0) {
      out_of_memory();  // neither end nor error: the buffer could not grow
    }
    return false;
  }
  auto length = static_cast<std::size_t>(n);
  if (buf_[length - 1] == '\n') {
    --length;
  } else if (std::ferror(fp_) != 0) {
    return false;
  }
  line = std::string_view(buf_, length);
  return true;
}

bool block_lines::next(std::string_view& line) {
  for (;;) {
    char* const start = buf_.data() + begin_;
    const std::size_t held = end_ - begin_;
    const auto* eol =
        static_cast<const char*>(std::memchr(start + searched_, '\n', held - searched_));
    if (eol != nullptr) {
      const auto length = static_cast<std::size_t>(eol - start);
      line = std::string_view(start, length);
      begin_ += length + 1;
      searched_ = 0;
      return true;
    }
    searched_ = held;
    if (done_) {
      // The last line has no line feed; after a read error it is dropped.
      line = std::string_view(start, held);
      begin_ = end_;
      searched_ = 0;
      return held > 0 && !failed_;
    }
    refill();
  }
}

bool block_lines::next_lines(std::string_view& text, std::size_t want) {
  want = std::max<std::size_t>(want, 1);
  for (;;) {
    while (!done_ && end_ - begin_ < want) {
      refill(want);
    }
    const char* const start = buf_.data() + begin_;
    const std::size_t held = end_ - begin_;
    const char* last = static_cast<const char*>(memrchr(start, '\n', held));
    if (last != nullptr) {
      const auto length = static_cast<std::size_t>(last - start) + 1;
      text = std::string_view(start, length);
      begin_ += length;
      searched_ = 0;
      return true;
    }
    if (done_) {
      // The last line has no line feed; after a read error it is dropped.
      text = std::string_view(start, held);
      begin_ = end_;
      searched_ = 0;
      return held > 0 && !failed_;
    }
    want = 2 * held + 1;  // one line longer than WANT
  }
}

void block_lines::refill(std::size_t want) {
  const std::size_t held = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
  }
  if (end_ == buf_.size() || buf_.size() < want) {
    buf_.resize(std::max(buf_.size() * 2, want));
  } else if (filled_ && buf_.size() < kBlockSize) {
    // The last read filled a buffer sized for the expected input, so more is
    // coming: in that buffer the rest would be read in small pieces.
    buf_.resize(kBlockSize);
  }
  // A signal caught while the descriptor waits (a pipe, a terminal) ends the
  // read() with EINTR and nothing read; that is no end of the input.
  ssize_t n = 0;
  do {
    n = read(fd_, buf_.data() + end_, buf_.size() - end_);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    end_ += static_cast<std::size_t>(n);
    filled_ = end_ == buf_.size();
  } else {
    done_ = true;
    failed_ = n < 0;
  }
}

bool text_lines::next(std::string_view& line) {
  if (pos_ >= text_.size()) {
    return false;
  }
  const char* const start = text_.data() + pos_;
  const std::size_t rest = text_.size() - pos_;
  const auto* eol = static_cast<const char*>(std::memchr(start, '\n', rest));
  const std::size_t length = eol != nullptr ? static_cast<std::size_t>(eol - start) : rest;
  line = std::string_view(start, length);
  pos_ += length + 1;
  return true;
}

bool next_data_line(stream_lines& lines, std::string_view& line) {
  return next_data_line_of(lines, line);
}

bool next_data_line(block_lines& lines, std::string_view& line) {
  return next_data_line_of(lines, line);
}

int64_t count_data_lines(std::string_view text) {
  text_lines lines(text);
  std::string_view line;
  int64_t count = 0;
  while (find_data_line(lines, line)) {
    ++count;
  }
  return count;
}

void print_premature_eof() { msg_print("Error: premature EOF in plg file\n"); }

// The header as "%s %d %d" reads it from the text of LINE (cut at its first
// mark): the name is the whole first run of non-white characters; each count
// starts where the previous item ended. A count outside int32 or a negative
// point count is refused.
bool parse_header(std::string_view line, header_t& header) {
  const char* p = line.data();
  const char* const limit = p + text_length(line);
  while (p < limit && scan_is_space(*p)) {
    ++p;
  }
  const char* const name = p;
  while (p < limit && !scan_is_space(*p)) {
    ++p;
  }
  if (p == name) {
    return false;
  }
  header.name = std::string_view(name, static_cast<std::size_t>(p - name));
  if (scan_int(p, limit, header.points, p) != scan_status::ok ||
      scan_int(p, limit, header.polys, p) != scan_status::ok) {
    return false;
  }
  return header.points >= 0;
}

void parsed_lines::clear() {
  xyz.clear();
  codes.clear();
  corners.clear();
  stop = stop_reason{};
  last = false;
}

template <class Lines>
line_parser<Lines>::line_parser(Lines& lines, int32_t n, int32_t m, int64_t done)
    : lines_(lines),
      n_(n),
      m_(std::max(m, 0)),
      points_(static_cast<int32_t>(std::min<int64_t>(done, n))),
      polys_(static_cast<int32_t>(done - points_)) {}

template <class Lines>
void line_parser<Lines>::next(parsed_lines& out) {
  out.clear();
  std::string_view line;
  for (std::size_t taken = 0; taken < kStretch && !out.last; ++taken) {
    if (points_ == n_ && polys_ == m_) {
      out.last = true;
    } else if (!find_data_line(lines_, line)) {
      out.stop.what = stop_reason::kind::end_of_input;
      out.last = true;
    } else if (points_ < n_) {
      float x = 0.0F;
      float y = 0.0F;
      float z = 0.0F;
      if (parse_point(line, x, y, z)) {
        out.xyz.insert(out.xyz.end(), {x, y, z});
        ++points_;
      } else {
        out.stop.what = stop_reason::kind::bad_point;
        out.last = true;
      }
    } else if (parse_poly(line, n_, out)) {
      ++polys_;
    } else {
      out.last = true;
    }
  }
  out.last = out.last || (points_ == n_ && polys_ == m_);
}

template class line_parser<stream_lines>;
template class line_parser<block_lines>;
template class line_parser<text_lines>;

}  // namespace plg_reader

using plg_reader::next_data_line;
using plg_reader::stream_lines;
using plg_reader::text_length;

void strip_comment(std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\n' || c == '#' || c == '*') {
      line.resize(i);
      return;
    }
  }
}

int read_data_line(std::FILE* fp, std::string& buf) {
  stream_lines lines(fp);
  std::string_view line;
  if (!next_data_line(lines, line)) {
    return 0;
  }
  buf.assign(line.data(), text_length(line));
  return 1;
}

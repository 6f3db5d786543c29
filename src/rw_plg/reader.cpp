#include <stdio.h>  // getline
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "llist/llist.h"
#include "model/newfree.h"
#include "msg/fatal.h"
#include "msg/msg.h"
#include "rw_plg/rw_plg.h"
#include "rw_plg/scan.h"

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

namespace {
constexpr const char* kModule = "rw_plg";

struct poly_deleter {
  void operator()(poly_t* poly) const { free_poly(poly); }
};
using poly_ptr = std::unique_ptr<poly_t, poly_deleter>;

struct file_closer {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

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

// Lines of a caller's stream, one getline call each, so that the stream is left
// just behind the last line taken. A line is whole at any length; a read error
// ends the input, and the line it interrupted is dropped.
class stream_lines {
 public:
  explicit stream_lines(std::FILE* fp) : fp_(fp) {}
  stream_lines(const stream_lines&) = delete;
  stream_lines& operator=(const stream_lines&) = delete;
  ~stream_lines() { std::free(buf_); }

  // The next line without its line feed; false at the end of the input.
  bool next(std::string_view& line) {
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

 private:
  std::FILE* fp_;
  char* buf_ = nullptr;  // getline's buffer, grown to the longest line
  std::size_t size_ = 0;
};

// Lines of a file that only this reader uses, read in large blocks straight
// from its descriptor. A line longer than the buffer grows it; a read error
// ends the input, and the line it interrupted is dropped.
class block_lines {
 public:
  explicit block_lines(int fd) : fd_(fd), buf_(kBlockSize) {}

  bool next(std::string_view& line) {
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

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 18;

  // Moves the unfinished line to the front, grows the buffer when that line
  // fills it, and reads what the descriptor has.
  void refill() {
    const std::size_t held = end_ - begin_;
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, held);
      begin_ = 0;
      end_ = held;
    }
    if (end_ == buf_.size()) {
      buf_.resize(buf_.size() * 2);
    }
    const ssize_t n = read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
    } else {
      done_ = true;
      failed_ = n < 0;
    }
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;     // the first character not yet handed out
  std::size_t end_ = 0;       // behind the last character read
  std::size_t searched_ = 0;  // characters from begin_ known to hold no line feed
  bool done_ = false;         // the descriptor gave its end or an error
  bool failed_ = false;       // it gave an error
};

// The next data line of LINES; false after "Error: premature EOF in plg file\n".
template <class Lines>
bool next_data_line(Lines& lines, std::string_view& line) {
  while (lines.next(line)) {
    if (is_data_line(line)) {
      return true;
    }
  }
  msg_print("Error: premature EOF in plg file\n");
  return false;
}

// The points by the file's 0-based index, in blocks that never move: growing
// copies nothing and holds at most one block more than the lines read need.
class point_table {
 public:
  void push(point_t* pt) {
    if ((count_ & kMask) == 0) {
      blocks_.push_back(std::make_unique_for_overwrite<point_t*[]>(kBlockSlots));
    }
    blocks_.back()[count_ & kMask] = pt;
    ++count_;
  }
  std::size_t size() const { return count_; }
  point_t* at(std::size_t index) const { return blocks_[index >> kShift][index & kMask]; }

 private:
  static constexpr unsigned kShift = 16;
  static constexpr std::size_t kBlockSlots = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kBlockSlots - 1;
  std::vector<std::unique_ptr<point_t*[]>> blocks_;
  std::size_t count_ = 0;
};

// Heap copy of TEXT for the object's name, or null when no memory is left.
char* copy_name(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  return copy;
}

struct header_t {
  std::string_view name;  // points into the line
  int32_t points;
  int32_t polys;
};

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
    uint64_t digits = 0;
    while (p_ < limit_ && is_digit(*p_)) {
      if (digits <= kInt32Max) {  // saturates just above, never wraps
        digits = digits * 10 + static_cast<unsigned>(*p_ - '0');
      }
      ++p_;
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
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  const char* p_;
  const char* limit_;
};

void print_vertex_failure(const char* error, int32_t k, int32_t count, std::string_view word) {
  msg_print("%s", error);
  const std::string text(word);
  msg_print("reading vtx %d of %d (%s)\n", k, count, text.c_str());
}

// Builds the polygon of one polygon line; POINTS holds the points by the file's
// index. Null after the line's own error messages.
poly_t* parse_poly(std::string_view line, const point_table& points) {
  const char* const begin = line.data();
  const char* const limit = begin + line.size();
  const char* rest = begin;
  // Only the low 16 bits of the code are kept. No cut mark continues a number.
  const uint32_t code = scan_unsigned_auto(begin, limit, rest) & 0xFFFFU;
  word_cursor words(rest, limit);
  std::string_view word;
  bool number = false;
  int32_t count = 0;
  if (!words.next(word, number, count)) {
    msg_print("Error: reading poly num vertex\n");
    return nullptr;
  }
  if (!number) {
    msg_print("Error: converting poly num vertex\n");
    return nullptr;
  }
  poly_ptr poly(new_poly());
  poly->flag = 1;
  poly->code = code;
  const auto known = static_cast<int64_t>(points.size());
  for (int32_t k = 0; k < count;) {
    ++k;
    int32_t index = 0;
    if (!words.next(word, number, index)) {
      print_vertex_failure("Error: reading poly vertex\n", k, count, "(null)");
      return nullptr;
    }
    if (!number) {
      print_vertex_failure("Error: reading poly vertex\n", k, count, word);
      return nullptr;
    }
    // The file's index is 0-based; point numbers start at 1.
    if (index < 0 || index >= known) {
      print_vertex_failure("Error: bad poly vertex\n", k, count, word);
      return nullptr;
    }
    vertex_t* vertex = new_vertex();
    vertex->pt = points.at(static_cast<std::size_t>(index));
    ll_append(poly->vtx, vertex);
  }
  return poly.release();
}

// Reads the N point lines into the object and POINTS (grown line by line,
// never sized from the header's claim). False after the messages.
template <class Lines>
bool read_points(Lines& lines, int32_t n, object_t& op, point_table& points) {
  std::string_view line;
  for (int32_t i = 0; i < n;) {
    ++i;
    if (!next_data_line(lines, line)) {
      msg_print("reading point %d of %d\n", i, n);
      return false;
    }
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;
    if (!parse_point(line, x, y, z)) {
      msg_print("Error: bad point line. point %d\n", i);
      return false;
    }
    point_t* pt = new_point();
    pt->x = x;
    pt->y = y;
    pt->z = z;
    points.push(pt);
    add_point(&op, pt);
  }
  return true;
}

// Reads the M polygon lines into the object. False after the messages.
template <class Lines>
bool read_polys(Lines& lines, int32_t m, object_t& op, const point_table& points) {
  std::string_view line;
  for (int32_t j = 0; j < m;) {
    ++j;
    if (!next_data_line(lines, line)) {
      msg_print("reading poly %d of %d\n", j, m);
      return false;
    }
    poly_t* poly = parse_poly(line, points);
    if (poly == nullptr) {
      msg_print("reading poly %d of %d\n", j, m);
      return false;
    }
    ll_append(op.polys, poly);
  }
  return true;
}

// Reads one object from LINES; null after the messages, with nothing left.
template <class Lines>
object_t* read_object(Lines& lines) {
  std::string_view line;
  if (!next_data_line(lines, line)) {
    msg_print("before found first line!\n");
    return nullptr;
  }
  header_t header{};
  if (!parse_header(line, header)) {
    msg_print("Error parsing first line of file\n");
    return nullptr;
  }
  // Owned here until the whole object is read: every failure releases it.
  object_ptr op(new_object());
  op->name = copy_name(header.name);
  point_table points;
  if (!read_points(lines, header.points, *op, points) ||
      !read_polys(lines, header.polys, *op, points)) {
    return nullptr;
  }
  return op.release();
}
}  // namespace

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

object_t* read_plg_stream(std::FILE* fp) {
  stream_lines lines(fp);
  return read_object(lines);
}

object_t* read_plg(const char* filename) {
  file_ptr fp(std::fopen(filename, "r"));
  const int error = errno;  // taken before anything else can change it
  if (!fp) {
    msg_print("Error %d opening file %s\n", error, filename);
    return nullptr;
  }
  // The stream is the reader's alone, so its descriptor is read in blocks.
  block_lines lines(fileno(fp.get()));
  return read_object(lines);
}

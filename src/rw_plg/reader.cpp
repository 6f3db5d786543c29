#include <stdio.h>  // getline
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "meshmend/cpus.h"
#include "meshmend/fatal.h"
#include "meshmend/llist.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/rw_plg.h"
#include "model/bulk.h"
#include "scan/scan.h"
#include "threads/handoff.h"
#include "threads/team.h"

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

  // Every whole line from the current position at once, after reading until
  // WANT characters are held or the input ends: TEXT ends behind a line feed,
  // or at the end of the input with the last line. It stays valid until the
  // next call. False when nothing is left.
  bool next_lines(std::string_view& text, std::size_t want) {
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

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 18;

  // Moves the unfinished text to the front, grows the buffer when that text
  // fills it or to hold WANT characters, and reads what the descriptor has.
  void refill(std::size_t want = 0) {
    const std::size_t held = end_ - begin_;
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, held);
      begin_ = 0;
      end_ = held;
    }
    if (end_ == buf_.size() || buf_.size() < want) {
      buf_.resize(std::max(buf_.size() * 2, want));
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

// The lines of a text held in memory, cut at line feeds; a text ending in a
// line feed has no empty line behind it.
class text_lines {
 public:
  explicit text_lines(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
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

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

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

void print_premature_eof() { msg_print("Error: premature EOF in plg file\n"); }

// The next data line of LINES; false after "Error: premature EOF in plg file\n".
template <class Lines>
bool next_data_line(Lines& lines, std::string_view& line) {
  if (find_data_line(lines, line)) {
    return true;
  }
  print_premature_eof();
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
  // COUNT more entries, each to be set once before it is read.
  void grow(std::size_t count) {
    for (; count > 0; --count) {
      push(nullptr);
    }
  }
  std::size_t size() const { return count_; }
  point_t* at(std::size_t index) const { return blocks_[index >> kShift][index & kMask]; }
  void set(std::size_t index, point_t* pt) { blocks_[index >> kShift][index & kMask] = pt; }

 private:
  static constexpr unsigned kShift = 16;
  static constexpr std::size_t kBlockSlots = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kBlockSlots - 1;
  std::vector<std::unique_ptr<point_t*[]>> blocks_;
  std::size_t count_ = 0;
};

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

// Why the reading of the point and polygon lines stops short, with what its
// messages need.
struct stop_reason {
  enum class kind : uint8_t { none, end_of_input, bad_point, no_count, bad_count, bad_vertex };
  kind what = kind::none;
  const char* error = nullptr;  // bad_vertex: the message that comes first
  int32_t k = 0;                // bad_vertex: the vertex (from 1) and the count read
  int32_t count = 0;
  std::string word;  // bad_vertex: the word read, or "(null)" when there was none
};

// A stretch of point and polygon lines as parsed, in file order: first the
// point lines, then the polygon lines.
struct parsed_lines {
  std::vector<float> xyz;        // three per point line
  std::vector<uint32_t> codes;   // per polygon line, the low 16 bits of its code
  std::vector<int32_t> corners;  // per polygon line, its vertex count, then its 0-based indices
  stop_reason stop;              // why the reading stops behind these lines, if it does
  bool last = false;             // no stretch follows

  void clear() {
    xyz.clear();
    codes.clear();
    corners.clear();
    stop = stop_reason{};
    last = false;
  }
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

// Parses the N point lines and then the M polygon lines of LINES, a stretch
// at a time, and stops at the first line that is bad or missing, as reading
// them one by one would. It keeps a cache line of its own, since it may run
// beside the thread that makes the records.
template <class Lines>
class alignas(64) line_parser {
 public:
  // A negative M reads no polygon lines. The lines start behind the first
  // DONE point and polygon lines.
  line_parser(Lines& lines, int32_t n, int32_t m, int64_t done = 0)
      : lines_(lines),
        n_(n),
        m_(std::max(m, 0)),
        points_(static_cast<int32_t>(std::min<int64_t>(done, n))),
        polys_(static_cast<int32_t>(done - points_)) {}

  // The next stretch of at most kStretch lines, into OUT.
  void next(parsed_lines& out) {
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

 private:
  static constexpr std::size_t kStretch = 16384;
  Lines& lines_;
  int32_t n_;
  int32_t m_;
  int32_t points_;
  int32_t polys_;
};

// A chunk of text: the pieces its lines were parsed into, in file order.
using parsed_window = std::vector<parsed_lines>;

void print_vertex_failure(const char* error, int32_t k, int32_t count, std::string_view word) {
  msg_print("%s", error);
  const std::string text(word);
  msg_print("reading vtx %d of %d (%s)\n", k, count, text.c_str());
}

// Makes the records of the parsed lines in the object, with the points by
// the file's index kept for the polygons' corners.
class alignas(64) object_builder {
 public:
  object_builder(object_t& op, int32_t n, int32_t m) : op_(op), n_(n), m_(m) {}

  // Adds the records of PARSED; false after the messages when the reading
  // stops there.
  bool add(const parsed_lines& parsed) {
    for (std::size_t k = 0; k < parsed.xyz.size(); k += 3) {
      point_t* pt = new_point(&op_);
      pt->x = parsed.xyz[k];
      pt->y = parsed.xyz[k + 1];
      pt->z = parsed.xyz[k + 2];
      points_.push(pt);
      add_point(&op_, pt);
    }
    const int32_t* corner = parsed.corners.data();
    for (const uint32_t code : parsed.codes) {
      poly_ptr poly(new_poly(&op_));
      poly->code = code;
      const int32_t count = *corner++;
      for (int32_t k = 0; k < count; ++k) {
        vertex_t* vertex = new_vertex(&op_);
        vertex->pt = points_.at(static_cast<std::size_t>(*corner++));
        ll_append(poly->vtx, vertex);
      }
      ll_append(op_.polys, poly.release());
      ++polys_;
    }
    return report(parsed.stop);
  }

  // Adds the records of the pieces of CHUNKS (one window's chunks in file
  // order, each chunk's pieces in order) up to the first piece that ends the
  // reading, each chunk's records made on a thread of TEAM into slots taken
  // in file order, so that the object is the one add() would make. LAST tells
  // whether the reading ends here; false after the messages.
  bool add_chunks(const std::vector<parsed_window>& chunks, worker_team& team, bool& last) {
    const parsed_lines* stop = nullptr;
    std::vector<chunk_plan> plans(chunks.size());
    for (std::size_t k = 0; k < chunks.size() && stop == nullptr; ++k) {
      plan_chunk(chunks[k], plans[k], stop);
    }
    team.run(plans.size(), [&](std::size_t k) { make_points(chunks[k], plans[k]); });
    team.run(plans.size(), [&](std::size_t k) { make_polys(chunks[k], plans[k]); });
    for (const chunk_plan& plan : plans) {
      link_run(*op_.points, plan.points);
      link_run(*op_.polys, plan.polys);
    }
    polys_ = op_.polys->count;
    last = stop != nullptr;
    return stop == nullptr || report(stop->stop);
  }

 private:
  // The records of one chunk: what it adds, where their slots are, and the
  // first and last of each list's run once made.
  struct list_run {
    lnode_t* head = nullptr;
    lnode_t* tail = nullptr;
    int32_t count = 0;
  };
  struct chunk_plan {
    std::size_t pieces = 0;       // the pieces of the chunk taken
    std::size_t first_point = 0;  // the file index of its first point
    std::vector<record_run> point_slots, vertex_slots, poly_slots, list_slots;
    list_run points, polys;
  };

  // Counts the pieces of CHUNK up to the one that ends the reading (STOP) and
  // takes the slots of their records.
  void plan_chunk(const parsed_window& chunk, chunk_plan& plan, const parsed_lines*& stop) {
    std::size_t points = 0;
    std::size_t polys = 0;
    std::size_t corners = 0;
    for (const parsed_lines& piece : chunk) {
      ++plan.pieces;
      points += piece.xyz.size() / 3;
      polys += piece.codes.size();
      corners += piece.corners.size() - piece.codes.size();
      if (piece.last) {
        stop = &piece;
        break;
      }
    }
    plan.first_point = points_.size();
    points_.grow(points);
    reserve_records(&op_, record_kind::point, points, plan.point_slots);
    reserve_records(&op_, record_kind::poly, polys, plan.poly_slots);
    reserve_records(&op_, record_kind::list, polys, plan.list_slots);
    reserve_records(&op_, record_kind::vertex, corners, plan.vertex_slots);
  }

  // Hands out the slots of a chunk's runs in order.
  class slot_cursor {
   public:
    slot_cursor(const std::vector<record_run>& runs, std::size_t size) : runs_(runs), size_(size) {}
    void* next() {
      while (used_ == runs_[run_].count) {
        ++run_;
        used_ = 0;
      }
      return static_cast<std::byte*>(runs_[run_].slots) + size_ * used_++;
    }

   private:
    const std::vector<record_run>& runs_;
    std::size_t size_;
    std::size_t run_ = 0;
    std::size_t used_ = 0;
  };

  static void append_to_run(list_run& run, lnode_t* node) {
    node->prev = run.tail;
    if (run.tail != nullptr) {
      run.tail->next = node;
    } else {
      run.head = node;
    }
    run.tail = node;
    ++run.count;
  }

  // Puts RUN behind the nodes of LIST.
  static void link_run(llist_t& list, const list_run& run) {
    if (run.head == nullptr) {
      return;
    }
    run.head->prev = list.tail;
    if (list.tail != nullptr) {
      list.tail->next = run.head;
    } else {
      list.head = run.head;
    }
    list.tail = run.tail;
    list.count += run.count;
  }

  void make_points(const parsed_window& chunk, chunk_plan& plan) {
    slot_cursor slots(plan.point_slots, sizeof(point_t));
    std::size_t index = plan.first_point;
    for (std::size_t p = 0; p < plan.pieces; ++p) {
      const std::vector<float>& xyz = chunk[p].xyz;
      for (std::size_t k = 0; k < xyz.size(); k += 3, ++index) {
        point_t* pt = make_point(slots.next());
        pt->x = xyz[k];
        pt->y = xyz[k + 1];
        pt->z = xyz[k + 2];
        pt->index = static_cast<int32_t>(index + 1);
        points_.set(index, pt);
        append_to_run(plan.points, pt);
      }
    }
  }

  void make_polys(const parsed_window& chunk, chunk_plan& plan) {
    slot_cursor polys(plan.poly_slots, sizeof(poly_t));
    slot_cursor lists(plan.list_slots, sizeof(llist_t));
    slot_cursor vertices(plan.vertex_slots, sizeof(vertex_t));
    for (std::size_t p = 0; p < plan.pieces; ++p) {
      const int32_t* corner = chunk[p].corners.data();
      for (const uint32_t code : chunk[p].codes) {
        poly_t* poly = make_poly(polys.next(), lists.next());
        poly->code = code;
        const int32_t count = *corner++;
        for (int32_t k = 0; k < count; ++k) {
          vertex_t* vertex = make_vertex(vertices.next());
          vertex->pt = points_.at(static_cast<std::size_t>(*corner++));
          ll_append(poly->vtx, vertex);
        }
        append_to_run(plan.polys, poly);
      }
    }
  }

  bool report(const stop_reason& stop) {
    using kind = stop_reason::kind;
    const auto points_read = static_cast<int32_t>(points_.size());
    switch (stop.what) {
      case kind::none:
        return true;
      case kind::end_of_input:
        print_premature_eof();
        if (points_read < n_) {
          msg_print("reading point %d of %d\n", points_read + 1, n_);
          return false;
        }
        break;
      case kind::bad_point:
        msg_print("Error: bad point line. point %d\n", points_read + 1);
        return false;
      case kind::no_count:
        msg_print("Error: reading poly num vertex\n");
        break;
      case kind::bad_count:
        msg_print("Error: converting poly num vertex\n");
        break;
      case kind::bad_vertex:
        print_vertex_failure(stop.error, stop.k, stop.count, stop.word);
        break;
    }
    msg_print("reading poly %d of %d\n", polys_ + 1, m_);
    return false;
  }

  object_t& op_;
  int32_t n_;
  int32_t m_;
  point_table points_;
  int32_t polys_ = 0;
};

constexpr std::size_t kMaxParts = 16;
constexpr std::size_t kPartBytes = std::size_t{1} << 20;

// Above this many lines claimed, the lines are parsed on a thread of their own
// while this one makes the records.
constexpr int64_t kParseApart = int64_t{1} << 15;
// Stretches parsed ahead of the records.
constexpr std::size_t kAhead = 4;

// Parses the point and polygon lines of a file read in blocks on a team of
// threads, a window of whole lines at a time. The window is cut at line feeds
// into chunks; the data lines of every chunk are counted, which tells each
// chunk the line of the object it starts at, and then the chunks are parsed
// side by side. A chunk stops at its first bad line as reading line by line
// would; the pieces go on in file order, so the bad line reported is the
// first one in the file, whatever was parsed behind it.
class window_parser {
 public:
  window_parser(block_lines& lines, int32_t n, int32_t m, const read_parts& parts)
      : lines_(lines),
        n_(n),
        m_(m),
        total_(int64_t{n} + std::max(m, 0)),
        parts_(parts.parts),
        window_(parts.window),
        team_(parts.parts - 1) {}

  // The pieces of the next window into CHUNKS, chunk by chunk, up to the
  // chunk whose last piece ends the reading; false at the end of the input.
  bool next(std::vector<parsed_window>& chunks) {
    chunks.clear();
    std::string_view text;
    if (!lines_.next_lines(text, window_)) {
      return false;
    }
    const std::vector<std::string_view> cuts = cut(text);
    std::vector<int64_t> starts(cuts.size() + 1, done_);
    team_.run(cuts.size(), [&](std::size_t k) { starts[k + 1] = count_data_lines(cuts[k]); });
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      starts[k + 1] += starts[k];
    }
    std::size_t used = 0;
    while (used < cuts.size() && starts[used] < total_) {
      ++used;
    }
    chunks.resize(used);
    team_.run(used, [&](std::size_t k) { parse_chunk(cuts[k], starts[k], chunks[k]); });
    done_ = std::min(starts.back(), total_);
    return true;
  }

  worker_team& team() { return team_; }

 private:
  // TEXT cut behind line feeds into at most parts_ chunks of about one size.
  std::vector<std::string_view> cut(std::string_view text) const {
    std::vector<std::string_view> chunks;
    const std::size_t step = text.size() / parts_ + 1;
    while (!text.empty()) {
      std::size_t length = std::min(step, text.size());
      const std::size_t eol = text.find('\n', length - 1);
      length = eol == std::string_view::npos ? text.size() : eol + 1;
      chunks.push_back(text.substr(0, length));
      text.remove_prefix(length);
    }
    return chunks;
  }

  static int64_t count_data_lines(std::string_view chunk) {
    text_lines lines(chunk);
    std::string_view line;
    int64_t count = 0;
    while (find_data_line(lines, line)) {
      ++count;
    }
    return count;
  }

  // Parses CHUNK, whose first data line is the object's line START, into OUT.
  void parse_chunk(std::string_view chunk, int64_t start, parsed_window& out) const {
    text_lines lines(chunk);
    line_parser<text_lines> parser(lines, n_, m_, start);
    do {
      parser.next(out.emplace_back());
    } while (!out.back().last);
    // The end of a chunk is not the end of the input.
    if (out.back().stop.what == stop_reason::kind::end_of_input) {
      out.back().stop = stop_reason{};
      out.back().last = false;
    }
  }

  block_lines& lines_;
  int32_t n_;
  int32_t m_;
  int64_t total_;     // the point and polygon lines to read
  int64_t done_ = 0;  // the data lines behind the header handed out so far
  std::size_t parts_;
  std::size_t window_;
  worker_team team_;
};

// Makes the records of what PARSER gives, in turn on this thread. False after
// the messages.
template <class Parser>
bool build_in_turn(Parser& parser, object_builder& builder) {
  parsed_lines item;
  do {
    parser.next(item);
    if (!builder.add(item)) {
      return false;
    }
  } while (!item.last);
  return true;
}

// Makes the records of what PARSER gives on this thread while PARSER runs on
// a thread of its own, a few items ahead; in turn when no thread can start.
template <class Parser>
bool build_beside(Parser& parser, object_builder& builder) {
  handoff<parsed_lines> ready(kAhead);
  handoff<parsed_lines> used(kAhead + 2);
  std::thread parsing;
  try {
    parsing = std::thread([&] {
      bool last = false;
      while (!last) {
        parsed_lines item = used.try_take().value_or(parsed_lines{});
        parser.next(item);
        last = item.last;
        if (!ready.give(std::move(item))) {
          break;
        }
      }
      ready.close();
    });
  } catch (const std::system_error&) {
    return build_in_turn(parser, builder);
  }
  bool ok = true;
  while (std::optional<parsed_lines> item = ready.take()) {
    ok = builder.add(*item);
    if (!ok || item->last) {
      break;
    }
    used.give(std::move(*item));
  }
  // Closing both hand-offs stops a parser still running after a bad line.
  ready.close();
  used.close();
  parsing.join();
  return ok;
}

// Makes the records of the N point lines and M polygon lines of LINES, read
// in windows, parsed and made on a team of threads. False after the messages.
bool build_in_windows(block_lines& lines, int32_t n, int32_t m, const read_parts& parts,
                      object_builder& builder) {
  window_parser parser(lines, n, m, parts);
  std::vector<parsed_window> chunks;
  bool last = false;
  while (!last) {
    if (!parser.next(chunks)) {
      parsed_lines end;
      end.stop.what = stop_reason::kind::end_of_input;
      return builder.add(end);
    }
    if (!builder.add_chunks(chunks, parser.team(), last)) {
      return false;
    }
  }
  return true;
}

// Reads the N point lines and the M polygon lines into the object, large
// files in windows parsed in PARTS chunks at a time. False after the messages.
template <class Lines>
bool read_sections(Lines& lines, int32_t n, int32_t m, object_t& op, const read_parts& parts) {
  object_builder builder(op, n, m);
  if constexpr (std::is_same_v<Lines, block_lines>) {
    if (parts.parts > 1 && int64_t{n} + std::max(m, 0) >= kParseApart) {
      return build_in_windows(lines, n, m, parts, builder);
    }
  }
  line_parser<Lines> parser(lines, n, m);
  if (int64_t{n} + std::max(m, 0) < kParseApart) {
    return build_in_turn(parser, builder);
  }
  return build_beside(parser, builder);
}

// Reads one object from LINES; null after the messages, with nothing left.
template <class Lines>
object_t* read_object(Lines& lines, const read_parts& parts) {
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
  op->name = copy_text(header.name);
  if (!read_sections(lines, header.points, header.polys, *op, parts)) {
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
  return read_object(lines, read_parts{1, 0});
}

object_t* read_plg(const char* filename) { return read_plg_in_parts(filename, read_parts{}); }

object_t* read_plg_in_parts(const char* filename, read_parts parts) {
  file_ptr fp(std::fopen(filename, "r"));
  const int error = errno;  // taken before anything else can change it
  if (!fp) {
    msg_print("Error %d opening file %s\n", error, filename);
    return nullptr;
  }
  const int fd = fileno(fp.get());
  if (parts.parts == 0) {
    // One part per processor, and per megabyte of a regular file: a part
    // costs a thread, worth starting for large inputs only.
    parts.parts = std::min(usable_cpus(), kMaxParts);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
      parts.parts = std::min(parts.parts, 1 + size / kPartBytes);
    }
  }
  // The stream is the reader's alone, so its descriptor is read in blocks.
  block_lines lines(fd);
  return read_object(lines, parts);
}

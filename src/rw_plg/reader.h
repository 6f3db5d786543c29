#pragma once
// The PLG reader's three parts and what passes between them: the lines and
// their grammar (lines.cpp: the line sources, the parsed stretches of point
// and polygon lines), the records made of them (builder.cpp) and the ways of
// reading a file (reader.cpp: in turn, parsed beside, or in windows).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/flat_mesh.h"
#include "meshmend/model.h"
#include "meshmend/threads.h"

namespace plg_reader {

// Lines of a caller's stream, one getline call each, so that the stream is left
// just behind the last line taken. A line is whole at any length; a read error
// ends the input, and the line it interrupted is dropped.
class stream_lines {
 public:
  explicit stream_lines(std::FILE* fp) : fp_(fp) {}
  stream_lines(const stream_lines&) = delete;
  stream_lines& operator=(const stream_lines&) = delete;
  ~stream_lines();

  // The next line without its line feed; false at the end of the input.
  bool next(std::string_view& line);

 private:
  std::FILE* fp_;
  char* buf_ = nullptr;  // getline's buffer, grown to the longest line
  std::size_t size_ = 0;
};

// Lines of a file that only this reader uses, read in large blocks straight
// from its descriptor. A line longer than the buffer grows it; a read error
// (not a read a caught signal interrupted, which is made again) ends the
// input, and the line it interrupted is dropped.
class block_lines {
 public:
  // EXPECTED is the size the input is known to have (a regular file's), which
  // bounds the first buffer so that a small file touches only the pages it
  // needs; SIZE_MAX when it is not known. An input that holds more than
  // expected gets the full block from its second read on.
  explicit block_lines(int fd, std::size_t expected = SIZE_MAX)
      : fd_(fd), buf_(expected < kBlockSize ? expected + 1 : kBlockSize) {}

  bool next(std::string_view& line);
  // Every whole line from the current position at once, after reading until
  // WANT characters are held or the input ends: TEXT ends behind a line feed,
  // or at the end of the input with the last line. It stays valid until the
  // next call. False when nothing is left.
  bool next_lines(std::string_view& text, std::size_t want);

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 18;

  // Moves the unfinished text to the front, grows the buffer when that text
  // fills it or to hold WANT characters, and reads what the descriptor has.
  void refill(std::size_t want = 0);

  int fd_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;     // the first character not yet handed out
  std::size_t end_ = 0;       // behind the last character read
  std::size_t searched_ = 0;  // characters from begin_ known to hold no line feed
  bool done_ = false;         // the descriptor gave its end or an error
  bool failed_ = false;       // it gave an error
  bool filled_ = false;       // the last read filled the buffer
};

// The lines of a text held in memory, cut at line feeds; a text ending in a
// line feed has no empty line behind it.
class text_lines {
 public:
  explicit text_lines(std::string_view text) : text_(text) {}

  bool next(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The next data line of LINES; false after "Error: premature EOF in plg file\n".
bool next_data_line(stream_lines& lines, std::string_view& line);
bool next_data_line(block_lines& lines, std::string_view& line);
// The data lines of TEXT.
int64_t count_data_lines(std::string_view text);
void print_premature_eof();

struct header_t {
  std::string_view name;  // points into the line
  int32_t points;
  int32_t polys;
};
// The header as "%s %d %d" reads it from the text of LINE; false when it is bad.
bool parse_header(std::string_view line, header_t& header);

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

  void clear();
};

// A chunk of text: the pieces its lines were parsed into, in file order.
using parsed_window = std::vector<parsed_lines>;

// Parses the N point lines and then the M polygon lines of LINES (one of the
// three sources above), a stretch at a time, and stops at the first line that
// is bad or missing, as reading them one by one would. It keeps a cache line
// of its own, since it may run beside the thread that makes the records.
template <class Lines>
class alignas(64) line_parser {
 public:
  // A negative M reads no polygon lines. The lines start behind the first
  // DONE point and polygon lines.
  line_parser(Lines& lines, int32_t n, int32_t m, int64_t done = 0);

  // The next stretch of at most kStretch lines, into OUT.
  void next(parsed_lines& out);

 private:
  static constexpr std::size_t kStretch = 16384;
  Lines& lines_;
  int32_t n_;
  int32_t m_;
  int32_t points_;
  int32_t polys_;
};
extern template class line_parser<stream_lines>;
extern template class line_parser<block_lines>;
extern template class line_parser<text_lines>;

// The points by the file's 0-based index, in blocks that never move: growing
// copies nothing and holds at most one block more than the lines read need.
class point_table {
 public:
  // The table never holds more than MOST entries (the header's count, which
  // bounds the point lines read): below a block's worth its one block is just
  // that long, taken from the heap rather than mapped and returned for a
  // small file.
  explicit point_table(std::size_t most) : first_slots_(std::min(most, kBlockSlots)) {}

  // COUNT more entries, each to be set once before it is read; nothing is
  // written here.
  void grow(std::size_t count) {
    count_ += count;
    FATAL_CHECK(first_slots_ == kBlockSlots || count_ <= first_slots_,
                "no more points than the header's count", "rw_plg");
    while (capacity() < count_) {
      blocks_.push_back(
          std::make_unique_for_overwrite<point_t*[]>(blocks_.empty() ? first_slots_ : kBlockSlots));
    }
  }
  std::size_t size() const { return count_; }
  point_t* at(std::size_t index) const { return blocks_[index >> kShift][index & kMask]; }
  void set(std::size_t index, point_t* pt) { blocks_[index >> kShift][index & kMask] = pt; }

 private:
  static constexpr unsigned kShift = 16;
  static constexpr std::size_t kBlockSlots = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kBlockSlots - 1;
  std::size_t capacity() const {
    return blocks_.empty() ? 0 : first_slots_ + (blocks_.size() - 1) * kBlockSlots;
  }

  std::size_t first_slots_;  // the first block's entries
  std::vector<std::unique_ptr<point_t*[]>> blocks_;
  std::size_t count_ = 0;
};

// Makes the records of the parsed lines in the object, with the points by
// the file's index kept for the polygons' corners.
class alignas(64) object_builder {
 public:
  object_builder(object_t& op, int32_t n, int32_t m)
      : op_(op), n_(n), m_(m), points_(static_cast<std::size_t>(std::max(n, 0))) {}

  // Adds the records of PARSED; false after the messages when the reading
  // stops there.
  bool add(const parsed_lines& parsed);

  // Adds the records of the pieces of CHUNKS (one window's chunks in file
  // order, each chunk's pieces in order) up to the first piece that ends the
  // reading, each chunk's records made on a thread of TEAM into slots taken
  // in file order, so that the object is the one add() would make. LAST tells
  // whether the reading ends here; false after the messages.
  bool add_chunks(const std::vector<parsed_window>& chunks, worker_team& team, bool& last);

 private:
  struct chunk_plan;
  void plan_chunk(const parsed_lines* first, std::size_t count, chunk_plan& plan,
                  const parsed_lines*& stop);
  static void prepare_pages(const std::vector<chunk_plan>& plans, worker_team& team);
  void make_points(chunk_plan& plan);
  void make_polys(chunk_plan& plan);

  object_t& op_;
  int32_t n_;
  int32_t m_;
  point_table points_;
  int32_t polys_ = 0;
};

// Says why the reading stops, as reading line by line would, after POINTS
// point lines and POLYS polygon lines of the N and M the header claims were
// taken; false when it stops there.
bool report_stop(const stop_reason& stop, int32_t points, int32_t polys, int32_t n, int32_t m);

// Puts the parsed lines into flat tables, in file order, the points by the
// file's index: what flatten gives of the object object_builder makes, with
// the same messages, and no records made.
class alignas(64) flat_builder {
 public:
  flat_builder(flat_mesh& mesh, int32_t n, int32_t m) : mesh_(mesh), n_(n), m_(m) {}

  // As object_builder's.
  bool add(const parsed_lines& parsed);
  bool add_chunks(const std::vector<parsed_window>& chunks, worker_team& team, bool& last);

 private:
  flat_mesh& mesh_;
  int32_t n_;
  int32_t m_;
};

}  // namespace plg_reader

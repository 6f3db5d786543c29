#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llist/llist.h"
#include "model/newfree.h"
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

namespace {
struct poly_deleter {
  void operator()(poly_t* poly) const { free_poly(poly); }
};
using poly_ptr = std::unique_ptr<poly_t, poly_deleter>;

struct file_closer {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Reads one line whole into LINE, without its line feed and cut at its first
// NUL byte. False at the end of the input and on a read error, which ends the
// input even in the middle of a line.
bool read_line(std::FILE* fp, std::string& line) {
  line.clear();
  bool any = false;
  bool cut = false;
  int c = 0;
  while ((c = getc_unlocked(fp)) != EOF) {
    if (c == '\n') {
      return true;
    }
    any = true;
    cut = cut || c == '\0';
    if (!cut) {
      line.push_back(static_cast<char>(c));
    }
  }
  return any && std::ferror(fp) == 0;
}

bool holds_word(std::string_view text) {
  for (const char c : text) {
    if (!scan_is_space(c)) {
      return true;
    }
  }
  return false;
}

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

// The header as "%s %d %d" reads it: the name is the whole first run of
// non-white characters; each count starts where the previous item ended. A
// count outside int32 or a negative point count is refused.
bool parse_header(std::string_view line, header_t& header) {
  const char* p = line.data();
  const char* const limit = p + line.size();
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
// A coordinate that overflows a float makes the line bad.
bool parse_point(const std::string& line, point_t& pt) {
  const char* p = line.c_str();
  for (float* coordinate : {&pt.x, &pt.y, &pt.z}) {
    if (scan_float(p, *coordinate, p) != scan_status::ok) {
      return false;
    }
  }
  return true;
}

// Splits a polygon line into words at blanks and tabs only; any other white
// space (a carriage return, say) stays inside its word.
class word_cursor {
 public:
  word_cursor(const char* p, const char* limit) : p_(p), limit_(limit) {}

  // The next word, keeping the place for the following call; false when none is left.
  bool next(std::string_view& word) {
    while (p_ < limit_ && is_blank(*p_)) {
      ++p_;
    }
    const char* const start = p_;
    while (p_ < limit_ && !is_blank(*p_)) {
      ++p_;
    }
    word = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return p_ != start;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  const char* p_;
  const char* limit_;
};

// A word read as "%d" reads it: false unless it begins with an int32 number.
bool word_number(std::string_view word, int32_t& value) {
  const char* end = nullptr;
  return scan_int(word.data(), word.data() + word.size(), value, end) == scan_status::ok;
}

void print_vertex_failure(const char* error, int32_t k, int32_t count, std::string_view word) {
  msg_print("%s", error);
  const std::string text(word);
  msg_print("reading vtx %d of %d (%s)\n", k, count, text.c_str());
}

// Builds the polygon of one polygon line; PARRAY holds the points by number
// (slot 0 empty). Null after the line's own error messages.
poly_t* parse_poly(const std::string& line, const std::vector<point_t*>& parray) {
  const char* const begin = line.data();
  const char* const limit = begin + line.size();
  const char* rest = begin;
  // Only the low 16 bits of the code are kept.
  const uint32_t code = scan_unsigned_auto(begin, limit, rest) & 0xFFFFU;
  word_cursor words(rest, limit);
  std::string_view word;
  int32_t count = 0;
  if (!words.next(word)) {
    msg_print("Error: reading poly num vertex\n");
    return nullptr;
  }
  if (!word_number(word, count)) {
    msg_print("Error: converting poly num vertex\n");
    return nullptr;
  }
  poly_ptr poly(new_poly());
  poly->flag = 1;
  poly->code = code;
  const auto points = static_cast<int64_t>(parray.size()) - 1;
  for (int32_t k = 0; k < count;) {
    ++k;
    int32_t index = 0;
    if (!words.next(word)) {
      print_vertex_failure("Error: reading poly vertex\n", k, count, "(null)");
      return nullptr;
    }
    if (!word_number(word, index)) {
      print_vertex_failure("Error: reading poly vertex\n", k, count, word);
      return nullptr;
    }
    // The file's index is 0-based; point numbers start at 1.
    if (index < 0 || index >= points) {
      print_vertex_failure("Error: bad poly vertex\n", k, count, word);
      return nullptr;
    }
    vertex_t* vertex = new_vertex();
    vertex->pt = parray[static_cast<std::size_t>(index) + 1];
    ll_append(poly->vtx, vertex);
  }
  return poly.release();
}

// Reads the N point lines into the object and PARRAY (grown line by line,
// never sized from the header's claim). False after the messages.
bool read_points(std::FILE* fp, std::string& buf, int32_t n, object_t& op,
                 std::vector<point_t*>& parray) {
  for (int32_t i = 0; i < n;) {
    ++i;
    if (read_data_line(fp, buf) == 0) {
      msg_print("reading point %d of %d\n", i, n);
      return false;
    }
    point_t candidate{};
    if (!parse_point(buf, candidate)) {
      msg_print("Error: bad point line. point %d\n", i);
      return false;
    }
    point_t* pt = new_point();
    pt->x = candidate.x;
    pt->y = candidate.y;
    pt->z = candidate.z;
    parray.push_back(pt);
    add_point(&op, pt);
  }
  return true;
}

// Reads the M polygon lines into the object. False after the messages.
bool read_polys(std::FILE* fp, std::string& buf, int32_t m, object_t& op,
                const std::vector<point_t*>& parray) {
  for (int32_t j = 0; j < m;) {
    ++j;
    if (read_data_line(fp, buf) == 0) {
      msg_print("reading poly %d of %d\n", j, m);
      return false;
    }
    poly_t* poly = parse_poly(buf, parray);
    if (poly == nullptr) {
      msg_print("reading poly %d of %d\n", j, m);
      return false;
    }
    ll_append(op.polys, poly);
  }
  return true;
}
}  // namespace

void strip_comment(std::string& line) {
  const std::size_t cut = line.find_first_of("\n#*");
  if (cut != std::string::npos) {
    line.resize(cut);
  }
}

int read_data_line(std::FILE* fp, std::string& buf) {
  while (read_line(fp, buf)) {
    strip_comment(buf);
    if (holds_word(buf)) {
      return 1;
    }
  }
  msg_print("Error: premature EOF in plg file\n");
  return 0;
}

object_t* read_plg_stream(std::FILE* fp) {
  std::string buf;  // one buffer for every line of the file
  if (read_data_line(fp, buf) == 0) {
    msg_print("before found first line!\n");
    return nullptr;
  }
  header_t header{};
  if (!parse_header(buf, header)) {
    msg_print("Error parsing first line of file\n");
    return nullptr;
  }
  // Owned here until the whole object is read: every failure releases it.
  object_ptr op(new_object());
  op->name = copy_name(header.name);
  std::vector<point_t*> parray(1, nullptr);  // slot i: point line i; slot 0 empty
  if (!read_points(fp, buf, header.points, *op, parray) ||
      !read_polys(fp, buf, header.polys, *op, parray)) {
    return nullptr;
  }
  return op.release();
}

object_t* read_plg(const char* filename) {
  file_ptr fp(std::fopen(filename, "r"));
  const int error = errno;  // taken before anything else can change it
  if (!fp) {
    msg_print("Error %d opening file %s\n", error, filename);
    return nullptr;
  }
  return read_plg_stream(fp.get());
}

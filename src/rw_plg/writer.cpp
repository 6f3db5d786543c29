#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/llist.h"
#include "meshmend/msg.h"
#include "meshmend/out_file.h"
#include "meshmend/rw_plg.h"
#include "meshmend/threads.h"
#include "model/prefetch.h"
#include "model/renumber.h"
#include "rw_plg/truncation.h"

namespace {

constexpr const char* kModule = "rw_plg";
constexpr std::size_t kChunkSize = std::size_t{1} << 16;
// More than one item between two room() calls needs: a point line holds three
// numbers of at most 310 characters (sign and 309 digits of the largest double).
constexpr std::size_t kItemRoom = 1024;

// Bytes handed to an output file between two requests to start its writeback.
constexpr std::size_t kWritebackBytes = std::size_t{1} << 23;

// Collects the output and hands it to the stream in large blocks; for an
// output FILE, asks every few megabytes for the writeback to start. After a
// failed write nothing more is written; the stream's error indicator and errno
// tell the caller.
class chunk_writer {
 public:
  chunk_writer(std::FILE* fp, const out_file* file) : fp_(fp), file_(file), buf_(kChunkSize) {}

  // Where to format the next item; at least kItemRoom characters are free.
  char* room() {
    if (buf_.size() - used_ < kItemRoom) {
      flush();
    }
    return buf_.data() + used_;
  }
  // Takes the characters formatted at room() up to END.
  void advance(const char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }

  // Appends TEXT of any length.
  void put(std::string_view text) {
    if (text.size() > buf_.size() - used_) {
      flush();
      write(text.data(), text.size());
      return;
    }
    std::memcpy(buf_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void flush() {
    write(buf_.data(), used_);
    used_ = 0;
  }

 private:
  void write(const char* data, std::size_t size) {
    if (failed_ || size == 0) {
      return;
    }
    if (std::fwrite(data, 1, size, fp_) != size) {
      failed_ = true;
      return;
    }
    unsynced_ += size;
    if (file_ != nullptr && unsynced_ >= kWritebackBytes) {
      file_->start_writeback();
      unsynced_ = 0;
    }
  }

  std::FILE* fp_;
  const out_file* file_;  // the output file behind FP, or null
  std::vector<char> buf_;
  std::size_t used_ = 0;
  std::size_t unsynced_ = 0;  // bytes written since the last writeback request
  bool failed_ = false;
};

// Collects the text of a run of records in memory, for a part that formats
// them beside the others; the same room()/advance() as chunk_writer.
class text_sink {
 public:
  char* room() {
    if (buf_.size() - used_ < kItemRoom) {
      buf_.resize(2 * buf_.size() + kItemRoom);
    }
    return buf_.data() + used_;
  }
  void advance(const char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }
  std::string_view text() const { return {buf_.data(), used_}; }
  void clear() { used_ = 0; }

 private:
  std::vector<char> buf_;
  std::size_t used_ = 0;
};

char* put_char(char* out, char c) {
  *out = c;
  return out + 1;
}

template <class T>
char* put_int(char* out, T value, int base = 10) {
  return std::to_chars(out, out + 24, value, base).ptr;
}

// An integral magnitude below 2^1024 in 32-bit limbs, least significant first.
using limbs_t = std::array<uint32_t, 33>;
// Its digits in base 10^9 groups, least significant first.
using groups_t = std::array<uint32_t, 40>;
constexpr uint64_t kGroup = 1000000000;

// The limbs of MAGNITUDE (integral, at least 2^63); returns how many are in use.
std::size_t to_limbs(double magnitude, limbs_t& limbs) {
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;  // at least 11, since the magnitude is at least 2^63
  const auto word = static_cast<std::size_t>(shift / 32);
  const int bit = shift % 32;
  limbs.fill(0);
  const uint64_t low = (mantissa & 0xFFFFFFFFU) << bit;
  const uint64_t high = ((mantissa >> 32) << bit) + (low >> 32);
  limbs[word] = static_cast<uint32_t>(low);
  limbs[word + 1] = static_cast<uint32_t>(high);
  limbs[word + 2] = static_cast<uint32_t>(high >> 32);
  return word + 3;
}

// The base 10^9 groups of the TOP limbs (used up by the divisions); returns
// how many there are.
std::size_t to_groups(limbs_t& limbs, std::size_t top, groups_t& groups) {
  std::size_t count = 0;
  while (top > 0) {
    uint64_t rest = 0;
    for (std::size_t i = top; i-- > 0;) {
      const uint64_t current = (rest << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(current / kGroup);
      rest = current % kGroup;
    }
    groups[count++] = static_cast<uint32_t>(rest);
    while (top > 0 && limbs[top - 1] == 0) {
      --top;
    }
  }
  return count;
}

// The first group as it stands, every later one with its nine digits.
char* put_groups(char* out, const groups_t& groups, std::size_t count) {
  out = put_int(out, groups[count - 1]);
  for (std::size_t g = count - 1; g-- > 0;) {
    uint32_t group = groups[g];
    for (int digit = 8; digit >= 0; --digit) {
      out[digit] = static_cast<char>('0' + group % 10);
      group /= 10;
    }
    out += 9;
  }
  return out;
}

// Exact decimal digits of an integral VALUE of at least 2^63 in magnitude.
// Finite coordinates and scales always give a finite product (at most
// FLT_MAX^2); only a non-finite scale gives more, and the conversion then
// saturates: NaN is written as 0, an infinity as the largest finite double of
// its sign.
char* put_big(char* out, double value) {
  if (std::isnan(value)) {
    return put_char(out, '0');
  }
  if (std::isinf(value)) {
    value = std::copysign(std::numeric_limits<double>::max(), value);
  }
  if (std::signbit(value)) {
    out = put_char(out, '-');
  }
  limbs_t limbs;
  const std::size_t top = to_limbs(std::fabs(value), limbs);
  groups_t groups{};
  const std::size_t count = to_groups(limbs, top, groups);
  return put_groups(out, groups, count);
}

// trunc(coordinate x scale), the product formed exactly in double precision.
char* put_coordinate(char* out, float coordinate, float scale) {
  const double value = std::trunc(static_cast<double>(coordinate) * static_cast<double>(scale));
  if (std::fabs(value) < 0x1p63) {
    return put_int(out, static_cast<int64_t>(value));  // -0.0 becomes 0
  }
  return put_big(out, value);
}

void put_header(chunk_writer& out, const object_t* op) {
  out.put("# Ascii Morvex Object, PLG format \n");
  out.put(op->name != nullptr ? op->name : "noname");
  char* p = put_char(out.room(), ' ');
  p = put_char(put_int(p, op->points->count), ' ');
  p = put_char(put_int(p, op->polys->count), '\n');
  out.advance(p);
}

// "x y z" of PT, each the exact integer of trunc(coordinate x scale).
template <class Sink>
void put_point(Sink& out, const point_t* pt, float scale) {
  char* p = put_char(put_coordinate(out.room(), pt->x, scale), ' ');
  p = put_char(put_coordinate(p, pt->y, scale), ' ');
  out.advance(put_char(put_coordinate(p, pt->z, scale), '\n'));
}

// "0x<code> <count> " and "<index-1> " per vertex; the file's indices are
// 0-based. The vtx list is recounted on the way.
template <class Sink>
void put_poly(Sink& out, const poly_t* poly) {
  const int32_t count = ll_recount(poly->vtx);
  char* p = put_int(put_char(put_char(out.room(), '0'), 'x'), poly->code, 16);
  p = put_char(put_int(put_char(p, ' '), count), ' ');
  out.advance(p);
  for (const lnode_t* vn = poly->vtx->head; vn != nullptr; vn = vn->next) {
    const int32_t index = ll_entry<vertex_t>(vn)->pt->index;
    out.advance(put_char(put_int(out.room(), static_cast<int64_t>(index) - 1), ' '));
  }
  out.advance(put_char(out.room(), '\n'));
}

// Above this many records a list is formatted on a team of threads.
constexpr std::size_t kFormatApart = std::size_t{1} << 15;
// Records per part of a window.
constexpr std::size_t kPartRecords = std::size_t{1} << 13;

// Writes the records of LIST from its head, a window at a time: the walk
// takes each part's first node and runs PREPARE on every record in order (the
// numbering), the parts of TEAM format their runs with FORMAT side by side,
// and the texts go out in order.
template <class Record, class Prepare, class Format>
void put_in_parts(chunk_writer& out, const llist_t& list, worker_team& team, std::size_t parts,
                  Prepare prepare, Format format) {
  std::vector<text_sink> texts(parts);
  std::vector<lnode_t*> firsts(parts);
  std::vector<std::size_t> counts(parts);
  lnode_t* node = list.head;
  while (node != nullptr) {
    std::size_t used = 0;
    for (; used < parts && node != nullptr; ++used) {
      firsts[used] = node;
      counts[used] = 0;
      for (; counts[used] < kPartRecords && node != nullptr; ++counts[used], node = node->next) {
        prepare(ll_entry<Record>(node));
      }
    }
    team.run(used, [&](std::size_t k) {
      texts[k].clear();
      lnode_t* item = firsts[k];
      for (std::size_t i = 0; i < counts[k]; ++i, item = item->next) {
        format(texts[k], ll_entry<Record>(item));
      }
    });
    for (std::size_t k = 0; k < used; ++k) {
      out.put(texts[k].text());
    }
  }
}

// Writes the object to FP; FILE, when not null, is the output file behind it.
// The object is renumbered on the way, each list walked once: the polygon list
// recounted before the header, the points numbered 1 to N in list order as
// they are written, and every vtx list recounted as its polygon is; each point
// goes to CHECK (when not null) in order as it is numbered. A large object is
// formatted in PARTS parts side by side (0: one per processor); the bytes
// never depend on it.
void write_object(object_t* op, std::FILE* fp, float scale, const out_file* file,
                  truncation_check* check, std::size_t parts) {
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  FATAL_CHECK(fp != nullptr, "fp != NULL", kModule);
  // The header, with the counts made exact first.
  ll_recount(op->polys);
  chunk_writer out(fp, file);
  put_header(out, op);
  out.put("# Points\n");
  // The points, numbered (and fed to the truncation check) in list order as
  // they are written, then the polygons, which name those numbers: a large
  // object formatted in runs on a team, the texts written in order.
  if (parts == 0) {
    parts = usable_threads();
  }
  const auto records = static_cast<std::size_t>(std::max(op->points->count, 0)) +
                       static_cast<std::size_t>(std::max(op->polys->count, 0));
  auto number_and_check = [check, number = int32_t{0}](point_t* pt) mutable {
    pt->index = ++number;
    if (check != nullptr) {
      check->add(pt);
    }
  };
  if (parts > 1 && records >= kFormatApart) {
    worker_team team(parts - 1);
    put_in_parts<point_t>(
        out, *op->points, team, parts, number_and_check,
        [scale](text_sink& sink, const point_t* pt) { put_point(sink, pt, scale); });
    out.put("# Polys\n");
    put_in_parts<poly_t>(
        out, *op->polys, team, parts, [](const poly_t*) {},
        [](text_sink& sink, const poly_t* poly) { put_poly(sink, poly); });
  } else {
    for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
      point_t* pt = ll_entry<point_t>(node);
      number_and_check(pt);
      put_point(out, pt, scale);
    }
    out.put("# Polys\n");
    corner_prefetch fetch(op->polys);
    for (const lnode_t* node = op->polys->head; node != nullptr; node = node->next) {
      fetch.next();
      put_poly(out, ll_entry<poly_t>(node));
    }
  }
  // The closing empty line, and what is still buffered.
  out.put("\n");
  out.flush();
}

}  // namespace

void write_plg_stream(object_t* op, std::FILE* fp, float scale) {
  write_object(op, fp, scale, nullptr, nullptr, 0);
}

void write_plg_stream_in_parts(object_t* op, std::FILE* fp, float scale, std::size_t parts) {
  write_object(op, fp, scale, nullptr, nullptr, parts);
}

int write_plg(object_t* op, const char* filename, float scale, int16_t flag,
              truncation_check* check) {
  // Checked before the open, so a broken call leaves no file behind.
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  FATAL_CHECK(filename != nullptr, "filename != NULL", kModule);
  int error = 0;
  out_file file = out_file::open(filename, flag != 0, error);
  if (file.stream() == nullptr) {
    msg_print("Error %d opening file %s\n", error, filename);
    return 0;
  }
  errno = 0;  // a failed write leaves its errno for commit() to report
  write_object(op, file.stream(), scale, &file, check, 0);
  error = file.commit();
  if (error != 0) {
    msg_print("Error %d writing file %s\n", error, filename);
    return 0;
  }
  return 1;
}

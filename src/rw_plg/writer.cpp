#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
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
  // The buffer is left unset: only the pages the text reaches are touched,
  // a few for a small mesh.
  chunk_writer(std::FILE* fp, const out_file* file)
      : fp_(fp), file_(file), buf_(new char[kChunkSize]) {}

  // Where to format the next item; at least kItemRoom characters are free.
  char* room() {
    if (kChunkSize - used_ < kItemRoom) {
      flush();
    }
    return buf_.get() + used_;
  }
  // Takes the characters formatted at room() up to END.
  void advance(const char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

  // Appends TEXT of any length.
  void put(std::string_view text) {
    if (text.size() > kChunkSize - used_) {
      flush();
      write(text.data(), text.size());
      return;
    }
    std::memcpy(buf_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void flush() {
    write(buf_.get(), used_);
    used_ = 0;
  }

  // Sets errno to what the failed write left, which may have run on another
  // thread; nothing when no write failed.
  void restore_errno() const {
    if (failed_) {
      errno = error_;
    }
  }

 private:
  void write(const char* data, std::size_t size) {
    if (failed_ || size == 0) {
      return;
    }
    if (std::fwrite(data, 1, size, fp_) != size) {
      failed_ = true;
      error_ = errno;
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
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::size_t unsynced_ = 0;  // bytes written since the last writeback request
  bool failed_ = false;
  int error_ = 0;  // errno after the failed write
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

// The records of a list formatted in runs of kPartRecords by every part of
// one job and written in list order. A part takes the next run (walking to
// its end under the lock: the one walk no two parts can share), formats it
// into a slot of a ring of texts, and the part that finishes the run next in
// order writes it and every finished run after it, outside the lock. No part
// waits at the end of a window for the others: a part only waits for its
// slot while the run formatted there before is not yet written, which
// depends only on parts that are running, so a job whose parts run one after
// another on one thread never waits at all.
class ordered_runs {
 public:
  ordered_runs(chunk_writer& out, const llist_t& list, std::size_t slots)
      : out_(out), next_(list.head), texts_(slots), done_(slots, 0) {}

  // One part: runs FORMAT(sink, first node, records, list position of the
  // first) on runs until none is left.
  template <class Format>
  void work(const Format& format) {
    const std::size_t slots = texts_.size();
    std::unique_lock lock(mutex_);
    while (next_ != nullptr) {
      const std::size_t run = taken_++;
      lnode_t* first = next_;
      std::size_t records = 0;
      for (; records < kPartRecords && next_ != nullptr; ++records) {
        next_ = next_->next;
      }
      const std::size_t slot = run % slots;
      slot_free_.wait(lock, [&] { return written_ + slots > run; });
      lock.unlock();
      texts_[slot].clear();
      format(texts_[slot], first, records, run * kPartRecords);
      lock.lock();
      done_[slot] = 1;
      if (writing_) {
        continue;  // the part writing takes this run too when its turn comes
      }
      writing_ = true;
      while (done_[written_ % slots] != 0) {
        const std::size_t next = written_ % slots;
        lock.unlock();
        out_.put(texts_[next].text());
        lock.lock();
        done_[next] = 0;
        ++written_;
        slot_free_.notify_all();
      }
      writing_ = false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable slot_free_;
  chunk_writer& out_;
  lnode_t* next_;                 // the first node of the next run to take
  std::size_t taken_ = 0;         // runs taken
  std::size_t written_ = 0;       // runs written
  bool writing_ = false;          // a part is writing finished runs
  std::vector<text_sink> texts_;  // the text of run r in slot r % slots
  std::vector<uint8_t> done_;     // per slot: formatted and not yet written
};

// Writes the records of LIST from its head with the PARTS parts of one job on
// TEAM (ordered_runs), in a ring of twice as many texts.
template <class Format>
void put_in_parts(chunk_writer& out, const llist_t& list, worker_team& team, std::size_t parts,
                  Format format) {
  ordered_runs runs(out, list, 2 * parts);
  team.run(parts, [&](std::size_t) { runs.work(format); });
}

// The points and then the polygons of OP in PARTS parts on TEAM,
// or on a team of PARTS threads started here when null; the points are
// numbered where they are formatted.
void put_lists_in_parts(chunk_writer& out, object_t* op, float scale, std::size_t parts,
                        worker_team* hands) {
  std::optional<worker_team> own;
  if (hands == nullptr) {
    hands = &own.emplace(parts - 1);
  }
  worker_team& team = *hands;
  put_in_parts(out, *op->points, team, parts,
               [scale](text_sink& sink, lnode_t* node, std::size_t n, std::size_t ordinal) {
                 for (std::size_t i = 0; i < n; ++i, node = node->next) {
                   point_t* pt = ll_entry<point_t>(node);
                   pt->index = static_cast<int32_t>(ordinal + i + 1);
                   put_point(sink, pt, scale);
                 }
               });
  out.put("# Polys\n");
  put_in_parts(out, *op->polys, team, parts,
               [](text_sink& sink, lnode_t* node, std::size_t n, std::size_t) {
                 // The run as a list of its own, for the corners' fetch ahead
                 // (which may look a few polygons past its end).
                 const llist_t run{node, nullptr, 0, 0};
                 corner_prefetch fetch(&run);
                 for (std::size_t i = 0; i < n; ++i, node = node->next) {
                   fetch.next();
                   put_poly(sink, ll_entry<poly_t>(node));
                 }
               });
}

// Writes the object to FP; FILE, when not null, is the output file behind it.
// The object is renumbered on the way, each list walked once: the polygon list
// recounted before the header, the points numbered 1 to N in list order as
// they are written, and every vtx list recounted as its polygon is; each point
// goes to CHECK (when not null) in order as it is numbered. A large object is
// formatted in PARTS parts side by side (0: one per processor); the bytes
// never depend on it.
void write_object(object_t* op, std::FILE* fp, float scale, const out_file* file,
                  truncation_check* check, std::size_t parts, worker_team* team = nullptr) {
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
  const auto records = static_cast<std::size_t>(std::max(op->points->count, 0)) +
                       static_cast<std::size_t>(std::max(op->polys->count, 0));
  if (parts == 0) {
    // A small object is written on one thread: the processors are not counted.
    parts = records >= kFormatApart ? usable_threads() : 1;
  }
  auto number_and_check = [check, number = int32_t{0}](point_t* pt) mutable {
    pt->index = ++number;
    if (check != nullptr) {
      check->add(pt);
    }
  };
  if (parts > 1 && records >= kFormatApart) {
    // The check takes the points in list order on a thread of its own beside
    // the whole write; it reads only their coordinates, which the write does
    // not change.
    const auto write_lists = [&] { put_lists_in_parts(out, op, scale, parts, team); };
    if (check != nullptr) {
      run_both(
          [check, op] {
            for (const lnode_t* node = op->points->head; node != nullptr; node = node->next) {
              check->add(ll_entry<point_t>(node));
            }
          },
          write_lists);
    } else {
      write_lists();
    }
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
  out.restore_errno();
}

}  // namespace

void write_plg_stream(object_t* op, std::FILE* fp, float scale) {
  write_object(op, fp, scale, nullptr, nullptr, 0);
}

void write_plg_stream_in_parts(object_t* op, std::FILE* fp, float scale, std::size_t parts,
                               truncation_check* check) {
  write_object(op, fp, scale, nullptr, check, parts);
}

int write_plg(object_t* op, const char* filename, float scale, int16_t flag,
              truncation_check* check) {
  return write_plg_on(op, filename, scale, flag, check, nullptr);
}

int write_plg_on(object_t* op, const char* filename, float scale, int16_t flag,
                 truncation_check* check, worker_team* team, const std::function<void()>& release) {
  // Checked before the open, so a broken call leaves no file behind.
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  FATAL_CHECK(filename != nullptr, "filename != NULL", kModule);
  int error = 0;
  out_file file = out_file::open(filename, flag != 0, error);
  if (file.stream() == nullptr) {
    msg_print("Error %d opening file %s\n", error, filename);
    return 0;
  }
  // Every byte goes through the writer's own chunks: the stream needs no
  // buffer of its own, so a small file is one write and the stream never
  // asks what the file is to size a buffer.
  std::setvbuf(file.stream(), nullptr, _IONBF, 0);
  errno = 0;  // a failed write leaves its errno for commit() to report
  write_object(op, file.stream(), scale, &file, check, 0, team);
  if (release) {
    if (check != nullptr) {
      check->clashes();  // the check reads its last points before they go
    }
    run_beside([&file, &error] { error = file.commit(); }, release);
  } else {
    error = file.commit();
  }
  if (error != 0) {
    msg_print("Error %d writing file %s\n", error, filename);
    return 0;
  }
  return 1;
}

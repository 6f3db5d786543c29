#include "support/fuzz_checks.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cleanup/pointref.h"
#include "meshmend/cmdline.h"
#include "meshmend/flat_mesh.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/remove.h"
#include "meshmend/rw_plg.h"
#include "meshmend/weld.h"

namespace {

// ---------------------------------------------------------------- PLG round trip

struct file_closer {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Weld distances as the command line can hand them over (no NaN: "-d" takes no
// "nan"), picked by the input's last byte.
constexpr std::array<float, 16> kDistances = {
    0.0F,
    -0.0F,
    std::bit_cast<float>(0x33D6BF95U),  // the default, nearest 1.0e-7
    std::numeric_limits<float>::denorm_min(),
    1.0e-30F,
    0.1F,
    0.5F,
    1.0F,
    2.0F,
    10.0F,
    1000.0F,
    -1.0F,
    1.0e30F,
    std::numeric_limits<float>::max(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
};

// Reads one object from TEXT through a memory stream; null when the reader refuses it.
object_ptr read_text(const std::string& text, std::string& error) {
  std::string copy = text;  // the stream only reads, but wants a writable buffer
  file_ptr fp(fmemopen(copy.data(), copy.size(), "r"));
  if (!fp) {
    error = "fmemopen failed";
    return nullptr;
  }
  return object_ptr(read_plg_stream(fp.get()));
}

// The text write_plg_stream gives for OP.
std::string write_text(object_t* op, std::string& error) {
  char* buf = nullptr;
  std::size_t length = 0;
  std::FILE* fp = open_memstream(&buf, &length);
  if (fp == nullptr) {
    error = "open_memstream failed";
    return "";
  }
  write_plg_stream(op, fp, 1.0F);
  if (std::ferror(fp) != 0) {
    error = "write_plg_stream set the stream's error indicator";
  }
  std::fclose(fp);
  std::string text(buf, length);
  std::free(buf);
  return text;
}

// Walks LIST both ways: every prev/next pair, head, tail and count must agree.
bool list_sound(const llist_t* list) {
  const lnode_t* prev = nullptr;
  int64_t n = 0;
  for (const lnode_t* node = list->head; node != nullptr; node = node->next) {
    if (node->prev != prev || ++n > list->count) {
      return false;
    }
    prev = node;
  }
  return prev == list->tail && n == list->count;
}

// What the PLG text of an object fixes: points in order, and per polygon its
// code and the 0-based list positions of its corners' points.
struct shape_t {
  std::string name;
  std::vector<std::array<float, 3>> points;
  std::vector<uint32_t> codes;
  std::vector<std::vector<int32_t>> corners;
};

// Takes OP apart into its shape, checking every list and that every corner
// names a point of the object's own list. False with ERROR set otherwise.
bool take_shape(const object_t* op, shape_t& shape, std::string& error) {
  shape = shape_t{};
  if (!list_sound(op->points) || !list_sound(op->polys)) {
    error = "points or polys list inconsistent";
    return false;
  }
  shape.name = op->name != nullptr ? op->name : "noname";
  std::unordered_map<const point_t*, int32_t> position;
  for (const lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    const point_t* pt = ll_entry<point_t>(node);
    position.emplace(pt, static_cast<int32_t>(shape.points.size()));
    shape.points.push_back({pt->x, pt->y, pt->z});
  }
  for (const lnode_t* node = op->polys->head; node != nullptr; node = node->next) {
    const poly_t* poly = ll_entry<poly_t>(node);
    if (!list_sound(poly->vtx)) {
      error = "vertex list inconsistent";
      return false;
    }
    shape.codes.push_back(poly->code);
    std::vector<int32_t>& corners = shape.corners.emplace_back();
    for (const lnode_t* vn = poly->vtx->head; vn != nullptr; vn = vn->next) {
      const auto found = position.find(ll_entry<vertex_t>(vn)->pt);
      if (found == position.end()) {
        error = "a corner names a point outside the object's list";
        return false;
      }
      corners.push_back(found->second);
    }
  }
  return true;
}

int64_t corner_count(const shape_t& shape) {
  int64_t n = 0;
  for (const auto& corners : shape.corners) {
    n += static_cast<int64_t>(corners.size());
  }
  return n;
}

// What the three removal passes leave: at least three corners per polygon, no
// corner on the point of the one before it, every point used, numbered in order.
std::string cleaned_faults(const object_t* op, const shape_t& shape) {
  int32_t number = 0;
  for (const lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    if (ll_entry<point_t>(node)->index != ++number) {
      return "points not numbered 1..N in list order";
    }
  }
  std::vector<bool> used(shape.points.size(), false);
  for (const auto& corners : shape.corners) {
    if (corners.size() < 3) {
      return "a polygon with fewer than three corners survived";
    }
    for (std::size_t k = 0; k < corners.size(); ++k) {
      if (k > 0 && corners[k] == corners[k - 1]) {
        return "a repeated consecutive corner survived";
      }
      used[static_cast<std::size_t>(corners[k])] = true;
    }
  }
  for (const bool u : used) {
    if (!u) {
      return "an unused point survived";
    }
  }
  return "";
}

// Runs the pipeline's passes on OP, checking the lists after each and that
// each count it returns is the change it made. Leaves the cleaned shape in SHAPE.
std::string clean(object_t* op, float distance, shape_t& shape) {
  std::string error;
  shape_t before;
  if (!take_shape(op, before, error)) {
    return "as read: " + error;
  }
  const auto points = [](const shape_t& s) { return static_cast<int64_t>(s.points.size()); };
  const auto polys = [](const shape_t& s) { return static_cast<int64_t>(s.codes.size()); };
  struct pass_t {
    const char* name;
    int32_t (*run)(object_t*);
    int64_t (*counted)(const shape_t&);
  };
  const std::array<pass_t, 3> passes = {
      pass_t{"remove_repeat_vertices", remove_repeat_vertices, corner_count},
      pass_t{"remove_degenerate_polys", remove_degenerate_polys, polys},
      pass_t{"remove_unused_points", remove_unused_points, points}};
  weld_points(op, static_cast<double>(distance));
  if (!take_shape(op, shape, error)) {
    return "after weld_points: " + error;
  }
  if (points(shape) != points(before) || shape.codes != before.codes ||
      corner_count(shape) != corner_count(before)) {
    return "weld_points changed the lists";
  }
  for (const pass_t& pass : passes) {
    const int64_t was = pass.counted(shape);
    const int32_t removed = pass.run(op);
    if (!take_shape(op, shape, error)) {
      return std::string("after ") + pass.name + ": " + error;
    }
    if (pass.counted(shape) + removed != was) {
      return std::string(pass.name) + " returned another count than it removed";
    }
  }
  return cleaned_faults(op, shape);
}

// The written text read back must give SHAPE with its coordinates truncated.
std::string compare_read_back(const shape_t& written, const shape_t& read) {
  if (read.name != written.name) {
    return "name changed: " + written.name + " -> " + read.name;
  }
  if (read.points.size() != written.points.size() || read.codes.size() != written.codes.size()) {
    return "counts changed";
  }
  for (std::size_t i = 0; i < written.points.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (read.points[i][c] != std::trunc(written.points[i][c])) {
        return "coordinate of point " + std::to_string(i) + " not its truncation";
      }
    }
  }
  if (read.codes != written.codes) {
    return "codes changed";
  }
  if (read.corners != written.corners) {
    return "corners changed";
  }
  return "";
}

// ---------------------------------------------------------------- windowed PLG reader

// A file in memory (memfd_create), closed when the object goes. Its name, a
// /proc/self/fd path, opens it afresh like any file: at its start, and emptied
// by a "w" mode.
class memory_file {
 public:
  memory_file() : fd_(memfd_create("meshmend-fuzz", MFD_CLOEXEC)) {}
  ~memory_file() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // Makes BYTES the whole file; false when a write failed.
  bool assign(std::string_view bytes) {
    if (ftruncate(fd_, 0) != 0) {
      return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The whole file.
  std::string contents() const {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, static_cast<off_t>(text.size()));
      if (n <= 0) {
        return text;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

// A pipe that hands BYTES to its reader in pieces of PIECE bytes (at most
// PIPE_BUF, so each is written at once), the next one only once the pipe is
// empty: a read() then never gets more than one piece, the same ones on every
// run. A regular file is read in blocks far larger than a small input, which
// would make every window the whole file. Its name, a /proc/self/fd path,
// opens the reading end afresh; the writer stops when the object goes, read
// to the end or not.
class paced_pipe {
 public:
  paced_pipe(std::string_view bytes, std::size_t piece) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      return;
    }
    read_fd_ = fds[0];
    writer_ = std::thread([this, bytes, piece, fd = fds[1]] { feed(bytes, piece, fd); });
  }
  ~paced_pipe() {
    stop_ = true;
    if (writer_.joinable()) {
      writer_.join();
    }
    if (read_fd_ >= 0) {
      close(read_fd_);
    }
  }
  paced_pipe(const paced_pipe&) = delete;
  paced_pipe& operator=(const paced_pipe&) = delete;

  bool ok() const { return read_fd_ >= 0; }
  std::string name() const { return "/proc/self/fd/" + std::to_string(read_fd_); }

 private:
  // Writes the pieces into FD, each once the one before is read, and closes it.
  // The reading end stays open here, so no write can meet a closed pipe.
  void feed(std::string_view bytes, std::size_t piece, int fd) {
    for (std::size_t done = 0; done < bytes.size() && !stop_;) {
      const std::size_t n = std::min(piece, bytes.size() - done);
      const ssize_t written = write(fd, bytes.data() + done, n);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written != static_cast<ssize_t>(n)) {
        break;
      }
      done += n;
      int held = 1;
      while (!stop_ && ioctl(fd, FIONREAD, &held) == 0 && held > 0) {
        std::this_thread::yield();
      }
    }
    close(fd);
  }

  int read_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// Runs READ with the message channel on LOG (emptied) and gives what it
// printed; the channel is left closed.
template <class Read>
std::string messages_of(memory_file& log, const Read& read, std::string& error) {
  if (msg_open(log.name().c_str()) != 1) {
    error = "msg_open failed on " + log.name();
    return "";
  }
  read();
  msg_close();
  return log.contents();
}

// The same object from both reads: name, point numbers, coordinates bit for
// bit, codes and corners, with every list sound.
std::string compare_reads(const object_t* stream, const object_t* windowed) {
  shape_t want;
  shape_t got;
  std::string error;
  if (!take_shape(stream, want, error)) {
    return "read_plg_stream: " + error;
  }
  if (!take_shape(windowed, got, error)) {
    return "read_plg_in_parts: " + error;
  }
  if ((stream->name == nullptr) != (windowed->name == nullptr) || want.name != got.name) {
    return "names differ: " + want.name + " / " + got.name;
  }
  if (want.points.size() != got.points.size() || want.codes.size() != got.codes.size()) {
    return "counts differ: " + std::to_string(want.points.size()) + " points, " +
           std::to_string(want.codes.size()) + " polygons / " + std::to_string(got.points.size()) +
           " points, " + std::to_string(got.codes.size()) + " polygons";
  }
  const lnode_t* a = stream->points->head;
  const lnode_t* b = windowed->points->head;
  for (std::size_t i = 0; i < want.points.size(); ++i, a = a->next, b = b->next) {
    if (ll_entry<point_t>(a)->index != ll_entry<point_t>(b)->index) {
      return "number of point " + std::to_string(i) + " differs";
    }
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::bit_cast<uint32_t>(want.points[i][c]) != std::bit_cast<uint32_t>(got.points[i][c])) {
        return "coordinate " + std::to_string(c) + " of point " + std::to_string(i) + " differs";
      }
    }
  }
  if (want.codes != got.codes) {
    return "codes differ";
  }
  if (want.corners != got.corners) {
    return "corners differ";
  }
  return "";
}

// 1..64 for the byte B, then coarser steps up to 4096.
std::size_t size_of_byte(uint8_t b) { return std::size_t{1 + (b & 63U)} << (2 * (b >> 6U)); }

// The way of reading in parts that the last two bytes of DATA pick.
read_parts windowed_way(const uint8_t* data, std::size_t size) {
  read_parts way{1, 4096};
  if (size >= 1) {
    way.parts = 1 + data[size - 1] % 8U;
  }
  if (size >= 2) {
    way.window = size_of_byte(data[size - 2]);
  }
  return way;
}

// ---------------------------------------------------------------- command line

std::vector<std::string> split_arguments(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size == 0) {
    return args;
  }
  args.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      args.emplace_back();
    } else {
      args.back().push_back(c);
    }
  }
  return args;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(std::string_view text, std::size_t i) {
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// A -d value as the rules read it: the longest decimal number at its start
// (after white space), rounded as strtof rounds; false when there is none.
bool reference_distance(const std::string& text, float& value, std::size_t* end = nullptr) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) {
    ++i;
  }
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  std::size_t digits = 0;
  for (; is_digit(text, i); ++i) {
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; is_digit(text, i); ++i) {
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      ++j;
    }
    if (is_digit(text, j)) {
      for (; is_digit(text, j); ++j) {
      }
      i = j;
    }
  }
  value = std::strtof(text.substr(start, i - start).c_str(), nullptr);
  if (end != nullptr) {
    *end = i;
  }
  return true;
}

// A scale: one number, the whole text, finite and above zero as a float.
bool reference_scale(const std::string& text, float& value) {
  std::size_t end = 0;
  return reference_distance(text, value, &end) && end == text.size() && std::isfinite(value) &&
         value > 0.0F;
}

struct cli_outcome {
  int status = 0;
  std::string input;
  std::string output;
  uint32_t distance_bits = 0x33D6BF95U;
  float scale = 1.0F;
};

// The rules of the command line, applied to ARGV (argv[0] included).
cli_outcome expected_outcome(const std::vector<std::string>& argv) {
  cli_outcome e;
  if (argv.size() < 2 || argv[1] == "-") {
    return e;
  }
  bool input_given = false;
  int names = 0;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      (input_given ? e.output : e.input) = arg;
      input_given = true;
      ++names;
      continue;
    }
    if (arg.size() >= 2 && arg[1] == 'H') {
      return e;
    }
    float value = 0.0F;
    const bool scale = arg.size() >= 2 && arg[1] == 's';
    if (arg.size() < 2 || (arg[1] != 'd' && !scale) || i + 1 >= argv.size() ||
        !(scale ? reference_scale(argv[++i], value) : reference_distance(argv[++i], value))) {
      e.status = 1;  // an unknown option, a missing or a bad distance or scale
      return e;
    }
    if (scale) {
      e.scale = value;
    } else {
      e.distance_bits = std::bit_cast<uint32_t>(value);
    }
  }
  e.status = names > 2 ? 1 : !input_given ? 0 : e.output.empty() ? 1 : -1;
  return e;
}

std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Where the flat tables read from the file differ from those flatten makes of
// the object read from it: "" when they are the same, bit for bit.
std::string compare_flat(const flat_mesh& want, const flat_mesh& got) {
  const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float u, float v) {
             return std::bit_cast<uint32_t>(u) == std::bit_cast<uint32_t>(v);
           });
  };
  if (want.name != got.name) {
    return "the flat read's name differs";
  }
  if (!same_bits(want.x, got.x) || !same_bits(want.y, got.y) || !same_bits(want.z, got.z)) {
    return "the flat read's coordinates differ";
  }
  if (want.start != got.start || want.corners != got.corners || want.codes != got.codes) {
    return "the flat read's polygons differ";
  }
  return "";
}

}  // namespace

std::string check_plg_round_trip(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string error;
  object_ptr op = read_text(input, error);
  if (!op) {
    return error;
  }
  const float distance = size == 0 ? 0.0F : kDistances[data[size - 1] % kDistances.size()];
  shape_t cleaned;
  error = clean(op.get(), distance, cleaned);
  if (!error.empty()) {
    return error;
  }
  const std::string text = write_text(op.get(), error);
  if (!error.empty()) {
    return error;
  }
  object_ptr copy = read_text(text, error);
  if (!copy) {
    return error.empty() ? "the written text does not read back:\n" + text : error;
  }
  shape_t read;
  if (!take_shape(copy.get(), read, error)) {
    return "read back: " + error;
  }
  error = compare_read_back(cleaned, read);
  if (!error.empty()) {
    return error + " in the text:\n" + text;
  }
  if (write_text(copy.get(), error) != text) {
    return "writing the read-back copy gives another text than:\n" + text;
  }
  return error;
}

std::string check_plg_windowed(const uint8_t* data, std::size_t size) {
  memory_file input;
  memory_file log;
  if (!input.ok() || !log.ok()) {
    return "memfd_create failed";
  }
  if (!input.assign(std::string_view(reinterpret_cast<const char*>(data), size))) {
    return "writing the input failed";
  }
  const std::string name = input.name();
  std::string error;
  object_ptr from_stream;
  const std::string stream_messages = messages_of(
      log,
      [&] {
        file_ptr fp(std::fopen(name.c_str(), "r"));
        if (fp) {
          from_stream.reset(read_plg_stream(fp.get()));
        } else {
          error = "fopen failed on " + name;
        }
      },
      error);
  const read_parts way = windowed_way(data, size);
  const std::size_t piece = size >= 3 ? size_of_byte(data[size - 3]) : 4096;
  object_ptr windowed;
  std::string windowed_messages;
  {
    paced_pipe pipe(std::string_view(reinterpret_cast<const char*>(data), size), piece);
    if (!pipe.ok()) {
      return "pipe2 failed";
    }
    windowed_messages = messages_of(
        log, [&] { windowed.reset(read_plg_in_parts(pipe.name().c_str(), way)); }, error);
  }
  flat_mesh flat;
  bool flat_read = false;
  std::string flat_messages;
  {
    paced_pipe pipe(std::string_view(reinterpret_cast<const char*>(data), size), piece);
    if (!pipe.ok()) {
      return "pipe2 failed";
    }
    flat_messages = messages_of(
        log, [&] { flat_read = read_plg_flat_in_parts(pipe.name().c_str(), way, flat); }, error);
  }
  if (!error.empty()) {
    return error;
  }
  const std::string how = std::to_string(way.parts) + " parts, windows of " +
                          std::to_string(way.window) + " characters, reads of " +
                          std::to_string(piece);
  if (windowed_messages != stream_messages) {
    return "messages differ (" + how + "), from the stream:\n" + stream_messages + "in parts:\n" +
           windowed_messages;
  }
  if (flat_messages != stream_messages) {
    return "messages differ (" + how + "), from the stream:\n" + stream_messages +
           "in flat tables:\n" + flat_messages;
  }
  if (!from_stream != !windowed) {
    return std::string(from_stream ? "only the stream" : "only the read in parts") +
           " gives an object (" + how + ")";
  }
  if (!from_stream != !flat_read) {
    return std::string(from_stream ? "only the stream" : "only the flat read") + " succeeds (" +
           how + ")";
  }
  if (!from_stream) {
    return flat.x.empty() && flat.codes.empty() ? "" : "a failed flat read left tables";
  }
  error = compare_reads(from_stream.get(), windowed.get());
  if (error.empty()) {
    error = compare_flat(flatten(*from_stream), flat);
  }
  return error.empty() ? "" : error + " (" + how + ")";
}

std::string check_command_line(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> original = split_arguments(data, size);
  std::vector<std::string> args = original;
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  run_args result{"stale input", "stale output", 42.0F, 7.0F, "stale name"};
  const int status = command_line(static_cast<int>(original.size()), argv.data(), result);

  const cli_outcome want = expected_outcome(original);
  if (status != want.status) {
    return "status " + std::to_string(status) + ", expected " + std::to_string(want.status);
  }
  for (std::size_t i = 0; i < original.size(); ++i) {
    const std::string expected = i == 0 ? lower_case(original[0]) : original[i];
    if (std::string_view(argv[i]) != expected) {
      return "argument " + std::to_string(i) + " changed to " + argv[i];
    }
  }
  if (status != -1) {
    return "";
  }
  if (result.input != want.input || result.output != want.output) {
    return "names " + result.input + " / " + result.output + ", expected " + want.input + " / " +
           want.output;
  }
  if (std::bit_cast<uint32_t>(result.distance) != want.distance_bits) {
    return "distance bits differ from the strtof rounding of the last -d value";
  }
  if (result.scale != want.scale) {
    return "scale differs from the strtof rounding of the last -s value";
  }
  return "";
}

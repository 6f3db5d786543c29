// pfloor: the floor's work on every CPU, as the budget for a run on all CPUs.
//   pfloor INFILE OUTFILE
// Does what floor does (the whole file in memory, every number parsed with
// from_chars into flat arrays, the mesh written back with truncated integer
// coordinates) with one team of threads: the file is read in parts side by
// side, cut at line feeds into chunks of whole lines, the data lines of every
// chunk are counted (which tells each chunk the line of the mesh it starts at),
// the chunks are parsed side by side into the flat arrays and formatted side by
// side, and their texts are written in file order as they come ready. The
// output bytes are the floor's. One thread on a small file.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plgflat.h"

using namespace plgflat;

namespace {

// Bytes of input per thread below which another thread does not pay.
constexpr std::size_t kBytesPerThread = std::size_t{256} << 10;
// Chunks per thread: enough that the writer starts early and the threads end together.
constexpr std::size_t kChunksPerThread = 4;

std::size_t cpus_usable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  return std::max(static_cast<std::size_t>(CPU_COUNT(&set)), std::size_t{1});
}

// One chunk of whole lines, its data lines' place in the mesh, what it parsed
// and its text.
struct chunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t lines = 0;  // data lines in the chunk
  std::size_t first = 0;  // data lines before it
  bool bad = false;
  std::size_t point_begin = 0;  // the points it parsed, by number
  std::size_t point_end = 0;
  std::vector<uint32_t> codes;
  std::vector<int32_t> counts;
  std::vector<int32_t> indices;
  bool polys_mark = false;  // the "# Polys" line goes before its polygons
  std::string text;
  std::atomic<bool> ready{false};
};

// The whole file, read by the team: the thread THREAD of THREADS reads its
// share with pread. False after an error.
bool read_share(int fd, char* text, std::size_t size, std::size_t thread, std::size_t threads) {
  std::size_t at = size * thread / threads;
  const std::size_t end = size * (thread + 1) / threads;
  while (at < end) {
    const ssize_t got = pread(fd, text + at, end - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    at += static_cast<std::size_t>(got);
  }
  return true;
}

struct header_t {
  std::string name;
  int32_t points = 0;
  int32_t polys = 0;
};

class parallel_floor {
 public:
  parallel_floor(std::string_view text, std::size_t threads)
      : text_(text), chunks_(threads == 1 ? 1 : threads * kChunksPerThread) {
    // A chunk starts after the first line feed at or past its share's first byte
    // less one, so every line is whole in one chunk.
    const std::size_t size = text.size();
    for (std::size_t k = 1; k < chunks_.size(); ++k) {
      const std::size_t from = std::max(size * k / chunks_.size(), chunks_[k - 1].begin + 1) - 1;
      const void* eol = from < size ? std::memchr(text.data() + from, '\n', size - from) : nullptr;
      chunks_[k].begin =
          eol == nullptr
              ? size
              : static_cast<std::size_t>(static_cast<const char*>(eol) - text.data()) + 1;
      chunks_[k - 1].end = chunks_[k].begin;
    }
    chunks_.back().end = size;
  }

  // Counts the data lines of the chunks (the team takes them in turn).
  void count(std::atomic<std::size_t>& next) {
    for (std::size_t k; (k = next.fetch_add(1)) < chunks_.size();) {
      chunk& c = chunks_[k];
      line_reader lines(text_.substr(c.begin, c.end - c.begin));
      std::string_view line;
      while (lines.next(line)) {
        ++c.lines;
      }
    }
  }

  // After the count, on one thread: each chunk's first line, the header (the
  // first data line), and the table of points. False when the header does not
  // parse or the file holds fewer lines than it claims.
  bool plan() {
    std::size_t total = 0;
    for (chunk& c : chunks_) {
      c.first = total;
      total += c.lines;
    }
    line_reader lines(text_);
    std::string_view line;
    if (!lines.next(line)) {
      return false;
    }
    fields f(line);
    header_.name = f.word();
    if (!f.number(header_.points) || !f.number(header_.polys) || header_.points < 0) {
      return false;
    }
    header_.polys = std::max(header_.polys, 0);
    const std::size_t n = static_cast<std::size_t>(header_.points);
    if (total < 1 + n + static_cast<std::size_t>(header_.polys)) {
      return false;
    }
    coords_.reset(new float[3 * n]);
    // The "# Polys" line goes with the chunk holding line n + 1 (the first
    // polygon's), after every point; when no chunk holds it, at the end.
    for (chunk& c : chunks_) {
      if (c.first + c.lines >= n + 2) {
        c.polys_mark = true;
        mark_in_tail_ = false;
        break;
      }
    }
    return true;
  }

  // Parses the chunks (the team takes them in turn).
  void parse(std::atomic<std::size_t>& next) {
    for (std::size_t k; (k = next.fetch_add(1)) < chunks_.size();) {
      chunks_[k].bad = !parse_chunk(chunks_[k]);
    }
  }

  bool parsed() const {
    return std::none_of(chunks_.begin(), chunks_.end(), [](const chunk& c) { return c.bad; });
  }

  // Formats the chunks the team takes in turn and, on thread 0, writes every
  // text in order as soon as it is ready (formatting another chunk meanwhile).
  // False after a failed write.
  bool format_and_write(std::atomic<std::size_t>& next, bool writer, int fd) {
    if (!writer) {
      for (std::size_t k; (k = next.fetch_add(1)) < chunks_.size();) {
        format_chunk(chunks_[k]);
      }
      return true;
    }
    std::string head = "# floor\n" + header_.name + ' ' + std::to_string(header_.points) + ' ' +
                       std::to_string(header_.polys) + '\n' + "# Points\n";
    bool ok = write_all(fd, head);
    for (std::size_t w = 0; w < chunks_.size(); ++w) {
      chunk& c = chunks_[w];
      while (!c.ready.load(std::memory_order_acquire)) {
        const std::size_t k = next.fetch_add(1);
        if (k < chunks_.size()) {
          format_chunk(chunks_[k]);
        } else {
          c.ready.wait(false, std::memory_order_acquire);
        }
      }
      ok = write_all(fd, c.text) && ok;
      std::string().swap(c.text);
    }
    return write_all(fd, mark_in_tail_ ? "# Polys\n\n" : "\n") && ok;
  }

  const header_t& header() const { return header_; }

 private:
  bool parse_chunk(chunk& c) {
    const std::size_t n = static_cast<std::size_t>(header_.points);
    const std::size_t last = n + static_cast<std::size_t>(header_.polys);
    // The chunk's polygon lines are known from the count: their tables are
    // sized once, for triangles.
    const std::size_t poly_from = std::max(c.first, n + 1);
    const std::size_t poly_to = std::min(c.first + c.lines, last + 1);
    const std::size_t poly_lines = poly_to > poly_from ? poly_to - poly_from : 0;
    c.codes.reserve(poly_lines);
    c.counts.reserve(poly_lines);
    c.indices.reserve(3 * poly_lines);
    line_reader lines(text_.substr(c.begin, c.end - c.begin));
    std::string_view line;
    std::size_t d = c.first;
    c.point_begin = std::min(std::max(d, std::size_t{1}) - 1, n);
    for (; d <= last && lines.next(line); ++d) {
      if (d == 0) {
        continue;
      }
      fields f(line);
      if (d <= n) {
        float* xyz = coords_.get() + 3 * (d - 1);
        if (!f.real(xyz[0]) || !f.real(xyz[1]) || !f.real(xyz[2])) {
          return false;
        }
        continue;
      }
      uint32_t code = 0;
      int32_t count = 0;
      if (!f.code(code) || !f.number(count)) {
        return false;
      }
      c.codes.push_back(code & 0xFFFFU);
      c.counts.push_back(std::max(count, 0));
      for (int32_t k = 0; k < count; ++k) {
        int32_t index = 0;
        if (!f.number(index) || index < 0 || index >= header_.points) {
          return false;
        }
        c.indices.push_back(index);
      }
    }
    c.point_end = std::min(std::max(d, std::size_t{1}) - 1, n);
    return true;
  }

  void format_chunk(chunk& c) {
    std::string& out = c.text;
    out.reserve(32 * (c.point_end - c.point_begin) + 12 * c.indices.size() + 16 * c.codes.size() +
                16);
    char line[64];
    char* p = line;
    for (std::size_t i = 3 * c.point_begin; i < 3 * c.point_end; i += 3) {
      p = line;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        p = std::to_chars(p, line + sizeof line, whole(coords_[i + axis])).ptr;
        *p++ = axis == 2 ? '\n' : ' ';
      }
      out.append(line, p);
    }
    if (c.polys_mark) {
      out += "# Polys\n";
    }
    std::size_t next = 0;
    for (std::size_t j = 0; j < c.codes.size(); ++j) {
      p = line;
      *p++ = '0';
      *p++ = 'x';
      p = std::to_chars(p, line + sizeof line, c.codes[j], 16).ptr;
      *p++ = ' ';
      p = std::to_chars(p, line + sizeof line, c.counts[j]).ptr;
      *p++ = ' ';
      out.append(line, p);
      for (int32_t k = 0; k < c.counts[j]; ++k) {
        p = std::to_chars(line, line + sizeof line, c.indices[next++]).ptr;
        *p++ = ' ';
        out.append(line, p);
      }
      out += '\n';
    }
    c.ready.store(true, std::memory_order_release);
    c.ready.notify_one();
  }

  static bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t put = write(fd, text.data(), text.size());
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  std::string_view text_;
  std::vector<chunk> chunks_;
  header_t header_;
  std::unique_ptr<float[]> coords_;
  bool mark_in_tail_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pfloor INFILE OUTFILE\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const std::size_t threads = std::clamp(size / kBytesPerThread, std::size_t{1}, cpus_usable());
  // Not zeroed: the threads touch its pages as they read into it.
  std::unique_ptr<char[]> text(new char[std::max(size, std::size_t{1})]);

  // The team's steps, one barrier between each; the plan between the count
  // and the parse runs on one thread as the barrier's completion.
  std::vector<char> read_ok(threads, 1);
  std::atomic<std::size_t> to_count{0};
  std::atomic<std::size_t> to_parse{0};
  std::atomic<std::size_t> to_format{0};
  std::unique_ptr<parallel_floor> run;
  bool planned = false;
  bool parsed = false;
  bool written = false;
  int out = -1;
  auto read_done = [&]() noexcept {
    if (std::find(read_ok.begin(), read_ok.end(), 0) == read_ok.end()) {
      run = std::make_unique<parallel_floor>(std::string_view(text.get(), size), threads);
    }
  };
  auto count_done = [&]() noexcept { planned = run->plan(); };
  auto parse_done = [&]() noexcept {
    parsed = run->parsed();
    if (parsed) {
      out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
  };
  std::barrier after_read(static_cast<std::ptrdiff_t>(threads), read_done);
  std::barrier after_count(static_cast<std::ptrdiff_t>(threads), count_done);
  std::barrier after_parse(static_cast<std::ptrdiff_t>(threads), parse_done);
  // PFLOOR_PHASES=1 prints the time at the end of each step on the error stream.
  const bool phases = std::getenv("PFLOOR_PHASES") != nullptr;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto phase = [&](std::size_t t, const char* name) {
    if (phases && t == 0) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::fprintf(stderr, "pfloor: %-8s %.4f s\n", name,
                   static_cast<double>(now.tv_sec - start.tv_sec) +
                       static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9);
    }
  };
  auto member = [&](std::size_t t) {
    read_ok[t] = read_share(in, text.get(), size, t, threads) ? 1 : 0;
    after_read.arrive_and_wait();
    phase(t, "read");
    if (!run) {
      return;
    }
    run->count(to_count);
    after_count.arrive_and_wait();
    phase(t, "count");
    if (!planned) {
      return;
    }
    run->parse(to_parse);
    after_parse.arrive_and_wait();
    phase(t, "parse");
    if (!parsed || out < 0) {
      return;
    }
    const bool ok = run->format_and_write(to_format, t == 0, out);
    if (t == 0) {
      written = ok;
    }
    phase(t, "write");
  };
  std::vector<std::thread> team;
  for (std::size_t t = 1; t < threads; ++t) {
    team.emplace_back(member, t);
  }
  member(0);
  for (std::thread& th : team) {
    th.join();
  }
  close(in);
  if (!run) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  if (!planned || !parsed) {
    std::fprintf(stderr, "pfloor: cannot parse %s\n", argv[1]);
    return 2;
  }
  if (out < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[2], std::strerror(errno));
    return 4;
  }
  written = close(out) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "error writing %s\n", argv[2]);
    return 4;
  }
  std::printf("pfloor: %d points, %d polygons, %zu threads\n", run->header().points,
              run->header().polys, threads);
  return 0;
}

#include "rw_plg/reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/rw_plg.h"
#include "meshmend/threads.h"
#include "threads/handoff.h"

// The ways of reading the point and polygon lines: a small input in turn on
// this thread; a larger one parsed on a thread beside the one that makes the
// records; a large file in windows, parsed and made on a team of threads.
// Each makes the object and the messages that reading line by line would.

namespace plg_reader {
namespace {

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

  // Reads the text of the next window; false at the end of the input. The
  // text before is then gone, so the window before must be parsed.
  bool fetch() { return lines_.next_lines(text_, window_); }

  // The pieces of the window fetched last into CHUNKS, chunk by chunk, up to
  // the chunk whose last piece ends the reading. The pieces of the window
  // before are parsed into again: their tables keep the room they grew to,
  // so that a window touches no fresh memory for them. True when the reading
  // ends in this window (all the lines claimed, or a bad one), so that no
  // more text is needed.
  bool parse(std::vector<parsed_window>& chunks) {
    const std::vector<std::string_view> cuts = cut(text_);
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
    return std::any_of(chunks.begin(), chunks.end(),
                       [](const parsed_window& chunk) { return chunk.back().last; });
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

  // Parses CHUNK, whose first data line is the object's line START, into OUT,
  // reusing the pieces OUT holds.
  void parse_chunk(std::string_view chunk, int64_t start, parsed_window& out) const {
    text_lines lines(chunk);
    line_parser<text_lines> parser(lines, n_, m_, start);
    std::size_t used = 0;
    do {
      if (used == out.size()) {
        out.emplace_back();
      }
      parser.next(out[used]);
    } while (!out[used++].last);
    out.resize(used);
    // The end of a chunk is not the end of the input.
    if (out.back().stop.what == stop_reason::kind::end_of_input) {
      out.back().stop = stop_reason{};
      out.back().last = false;
    }
  }
  block_lines& lines_;
  std::string_view text_;  // the window fetched last, in the lines' buffer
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
template <class Parser, class Builder>
bool build_in_turn(Parser& parser, Builder& builder) {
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
template <class Parser, class Builder>
bool build_beside(Parser& parser, Builder& builder) {
  pipeline<parsed_lines> parsed(kAhead);
  const bool started = parsed.start([&parser](pipeline<parsed_lines>& out) {
    bool last = false;
    while (!last) {
      parsed_lines item = out.reused();
      parser.next(item);
      last = item.last;
      if (!out.give(std::move(item))) {
        return;
      }
    }
  });
  if (!started) {
    return build_in_turn(parser, builder);
  }
  bool ok = true;
  while (std::optional<parsed_lines> item = parsed.take()) {
    ok = builder.add(*item);
    if (!ok || item->last) {
      break;
    }
    parsed.give_back(std::move(*item));
  }
  // Stops a parser still running after a bad line.
  parsed.finish();
  return ok;
}

// Makes the records of the N point lines and M polygon lines of LINES, read
// in windows, parsed and made on a team of threads. Once a window is parsed,
// the next one's text is read on a thread of its own while the team makes the
// records (the parsed pieces hold no text); the reading takes only the text
// that reading window by window would. False after the messages.
template <class Builder>
bool build_in_windows(block_lines& lines, int32_t n, int32_t m, const read_parts& parts,
                      Builder& builder) {
  window_parser parser(lines, n, m, parts);
  std::vector<parsed_window> chunks;
  bool fetched = parser.fetch();
  bool last = false;
  while (!last) {
    if (!fetched) {
      parsed_lines end;
      end.stop.what = stop_reason::kind::end_of_input;
      return builder.add(end);
    }
    bool made = false;
    if (parser.parse(chunks)) {
      made = builder.add_chunks(chunks, parser.team(), last);
    } else {
      run_beside([&] { made = builder.add_chunks(chunks, parser.team(), last); },
                 [&] { fetched = parser.fetch(); });
    }
    if (!made) {
      return false;
    }
  }
  return true;
}

// Reads the N point lines and the M polygon lines into BUILDER (the records
// or the flat tables), large files in windows parsed in PARTS chunks at a
// time. False after the messages.
template <class Lines, class Builder>
bool read_sections(Lines& lines, int32_t n, int32_t m, Builder& builder, const read_parts& parts) {
  if constexpr (std::is_same_v<Lines, block_lines>) {
    if (parts.parts > 1 && int64_t{n} + std::max(m, 0) >= kParseApart) {
      return build_in_windows(lines, n, m, parts, builder);
    }
  }
  line_parser<Lines> parser(lines, n, m);
  // On one CPU a parsing thread would only take turns with this one.
  if (int64_t{n} + std::max(m, 0) < kParseApart || usable_cpus() < 2) {
    return build_in_turn(parser, builder);
  }
  return build_beside(parser, builder);
}

// The header of LINES; false after the messages. Its name points into the
// line, valid until the next line is taken.
template <class Lines>
bool read_header(Lines& lines, header_t& header) {
  std::string_view line;
  if (!next_data_line(lines, line)) {
    msg_print("before found first line!\n");
    return false;
  }
  if (!parse_header(line, header)) {
    msg_print("Error parsing first line of file\n");
    return false;
  }
  return true;
}

// Reads one object from LINES; null after the messages, with nothing left.
template <class Lines>
object_t* read_object(Lines& lines, const read_parts& parts) {
  header_t header{};
  if (!read_header(lines, header)) {
    return nullptr;
  }
  // Owned here until the whole object is read: every failure releases it.
  object_ptr op(new_object());
  op->name = copy_text(header.name);
  object_builder builder(*op, header.points, header.polys);
  if (!read_sections(lines, header.points, header.polys, builder, parts)) {
    return nullptr;
  }
  // The records are made: the rest of the pools' last blocks is not needed
  // until a pass makes more.
  return_spare_pool_memory(op.get());
  return op.release();
}

// The same object into flat tables, MESH (emptied on failure).
template <class Lines>
bool read_flat(Lines& lines, const read_parts& parts, flat_mesh& mesh) {
  mesh = flat_mesh{};
  header_t header{};
  if (!read_header(lines, header)) {
    return false;
  }
  // The name as the record's C string holds it.
  mesh.name = std::string(header.name.substr(0, header.name.find('\0')));
  flat_builder builder(mesh, header.points, header.polys);
  if (!read_sections(lines, header.points, header.polys, builder, parts)) {
    mesh = flat_mesh{};
    return false;
  }
  return true;
}
}  // namespace
}  // namespace plg_reader

using plg_reader::block_lines;
using plg_reader::read_flat;
using plg_reader::read_object;
using plg_reader::stream_lines;

namespace {

struct file_closer {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

constexpr std::size_t kPartBytes = std::size_t{1} << 20;

}  // namespace

object_t* read_plg_stream(std::FILE* fp) {
  stream_lines lines(fp);
  return read_object(lines, read_parts{1, 0});
}

object_t* read_plg(const char* filename) { return read_plg_in_parts(filename, read_parts{}); }

namespace {

// Opens FILENAME and calls READ(lines, parts) on its block reads, the parts
// counted for its size when PARTS asks for one per processor; FAILED when it
// cannot be opened, after the message.
template <class Read, class Result>
Result with_file(const char* filename, read_parts parts, const Read& read, Result failed) {
  file_ptr fp(std::fopen(filename, "r"));
  const int error = errno;  // taken before anything else can change it
  if (!fp) {
    msg_print("Error %d opening file %s\n", error, filename);
    return failed;
  }
  const int fd = fileno(fp.get());
  std::size_t expected = SIZE_MAX;  // a regular file's size
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    expected = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  }
  if (parts.parts == 0) {
    // One part per processor, and per megabyte of a regular file: a part
    // costs a thread, worth starting for large inputs only, and a file of
    // one part does not count the processors.
    const std::size_t most = expected == SIZE_MAX ? SIZE_MAX : 1 + expected / kPartBytes;
    parts.parts = most > 1 ? std::min(usable_threads(), most) : 1;
  }
  // The stream is the reader's alone, so its descriptor is read in blocks.
  block_lines lines(fd, expected);
  return read(lines, parts);
}

}  // namespace

object_t* read_plg_in_parts(const char* filename, read_parts parts) {
  return with_file(
      filename, parts,
      [](block_lines& lines, const read_parts& p) { return read_object(lines, p); },
      static_cast<object_t*>(nullptr));
}

bool read_plg_flat(const char* filename, flat_mesh& mesh) {
  return read_plg_flat_in_parts(filename, read_parts{}, mesh);
}

bool read_plg_flat_in_parts(const char* filename, read_parts parts, flat_mesh& mesh) {
  mesh = flat_mesh{};
  return with_file(
      filename, parts,
      [&mesh](block_lines& lines, const read_parts& p) { return read_flat(lines, p, mesh); },
      false);
}

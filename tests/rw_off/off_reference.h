/*
 * Parses an OFF text into a mesh_data in plain steps. data_lines first copies out each line that
 * holds words, with its physical number, and read_off then walks that list with one index through
 * keyword, counts, vertices and faces. parse_word judges the numbers, and the caller decides what
 * an out-of-range value means at its place. The first fault ends the read through fail, which
 * prints one message and gives false, so the order of the checks decides which message a damaged
 * file gets.
 */
#pragma once
// The plain reference form of read_off: the file cut into std::string lines,
// each line split into words, each word parsed on its own, with the same
// results and messages. read_off runs instead (one pass over the bytes in
// place); the differential tests in reader_test.cpp and the OFF fuzz target
// tie the two together.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/mesh_data.h"
#include "meshmend/msg.h"

namespace off_reference {

// range means a well-formed number that does not fit the type. It is kept apart from bad because
// edge counts and dropped values may overflow while coordinates may not.
enum class parsed { ok, bad, range };

// WORD as a whole number of type T, with one optional leading '+'.
template <class T>
parsed parse_word(const std::string& word, T& value) {
  std::size_t s = 0;
  if (!word.empty() && word[0] == '+') {
    s = 1;
    // from_chars takes no leading '+', so that is skipped here, but it does take a '-'. Without
    // this test +-1 would be read as -1.
    if (word.size() > 1 && (word[1] == '+' || word[1] == '-')) {
      return parsed::bad;
    }
  }
  const char* first = word.data() + s;
  const char* last = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // A number has to fill the whole word: 0x1f stops after its 0 and 1e after its 1, so both are
  // bad. A lone + leaves nothing to read and ends with ptr at first.
  if (ptr == first || ptr != last) {
    return parsed::bad;
  }
  return ec == std::errc{} ? parsed::ok : parsed::range;
}

struct data_line {
  int64_t number;  // 1-based physical line
  std::vector<std::string> words;
};

// The lines of BYTES that hold a word before their '#'; LAST gets the number
// of the last physical line (1 for an empty file).
inline std::vector<data_line> data_lines(std::string_view bytes, int64_t& last) {
  std::vector<data_line> lines;
  last = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) {
      nl = bytes.size();
    }
    std::string text(bytes.substr(at, nl - at));
    at = nl + 1;
    ++last;
    text = text.substr(0, text.find('#'));
    data_line line{last, {}};
    for (char& c : text) {  // the blanks istream splits at, without the locale's say
      if (c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        c = ' ';
      }
    }
    std::istringstream split(text);
    for (std::string word; split >> word;) {
      line.words.push_back(word);
    }
    // Blank and comment-only lines are left out but were counted in LAST, so messages still name
    // physical lines, and each kept line is sure to have a words[0].
    if (!line.words.empty()) {
      lines.push_back(line);
    }
  }
  last = std::max<int64_t>(last, 1);
  return lines;
}

inline bool fail(const char* name, int64_t line, const std::string& what) {
  msg_print("Error: %s line %" PRId64 ": %s\n", name, line, what.c_str());
  return false;
}

inline bool read_off(std::string_view bytes, const char* name, mesh_data& out) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Clears whatever the caller's mesh held, its name included. A later refusal leaves the part
  // read so far in OUT.
  out = mesh_data{};
  out.precision = coord_type::f64;
  out.ascii = true;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  }
  int64_t eof = 0;
  const std::vector<data_line> lines = data_lines(bytes, eof);
  std::size_t at = 0;

  // The keyword.
  if (lines.empty()) {
    return fail(name, eof, "missing OFF keyword");
  }
  const std::string& keyword = lines[0].words[0];
  int values = -1;  // numbers per vertex line beside x y z, the colours counted as 3
  bool st = false;
  bool c = false;
  bool n = false;
  // Tries the eight spellings with the prefixes in the order ST, C, N, so NCOFF matches none. For
  // STCNOFF, bits is 7 and values 2 + 3 + 3 = 8; plain OFF gives 0, which also ends the loop.
  for (int bits = 0; bits < 8 && values < 0; ++bits) {
    const std::string form = std::string((bits & 4) != 0 ? "ST" : "") +
                             ((bits & 2) != 0 ? "C" : "") + ((bits & 1) != 0 ? "N" : "") + "OFF";
    if (keyword == form) {
      st = (bits & 4) != 0;
      c = (bits & 2) != 0;
      n = (bits & 1) != 0;
      values = (st ? 2 : 0) + (c ? 3 : 0) + (n ? 3 : 0);
    }
  }
  if (values < 0) {
    // Bytes of 0x80 and up fail one of the two comparisons whether char is signed or not, so
    // neither they nor control bytes reach the message.
    const bool printable =
        std::all_of(keyword.begin(), keyword.end(), [](char ch) { return ch > ' ' && ch < 0x7f; });
    if (keyword.size() <= 16 && keyword.ends_with("OFF") && printable) {
      return fail(name, lines[0].number, "unsupported variant " + keyword);
    }
    return fail(name, lines[0].number, "missing OFF keyword");
  }
  std::vector<std::string> counts(lines[0].words.begin() + 1, lines[0].words.end());
  int64_t counts_line = lines[0].number;
  if (!counts.empty() && counts[0] == "BINARY") {
    return fail(name, counts_line, "binary OFF not supported");
  }
  ++at;

  // The counts.
  if (counts.empty()) {
    if (at == lines.size()) {
      return fail(name, eof, "premature end of file: no counts line");
    }
    counts = lines[at].words;
    counts_line = lines[at].number;
    ++at;
  }
  int64_t totals[2] = {0, 0};
  const char* what[2] = {"vertex", "face"};
  // The vertex count is judged in full before the face count is looked at, so "-1 x" is refused
  // for its negative count. 3000000000 fits int64_t yet exceeds kMax, 2147483647.
  for (std::size_t k = 0; k < 2; ++k) {
    if (k >= counts.size() || parse_word(counts[k], totals[k]) == parsed::bad) {
      return fail(name, counts_line, "bad counts line");
    }
    const std::string text = counts[k].substr(0, 40);
    if (parse_word(counts[k], totals[k]) == parsed::range || totals[k] > kMax) {
      return fail(name, counts_line, std::string(what[k]) + " count " + text + " too large");
    }
    if (totals[k] < 0) {
      return fail(name, counts_line, "negative " + std::string(what[k]) + " count " + text);
    }
  }
  int64_t edges = 0;
  // The edge count may be absent and its value is not used, so an overflowing one passes; a word
  // that is no integer is still refused.
  if (counts.size() > 3 || (counts.size() == 3 && parse_word(counts[2], edges) == parsed::bad)) {
    return fail(name, counts_line, "bad counts line");
  }

  // The vertices.
  const int64_t vertices = totals[0];
  bool other_vertex = false;
  for (int64_t k = 0; k < vertices; ++k, ++at) {
    if (at == lines.size()) {
      return fail(name, eof,
                  "premature end of file: " + std::to_string(k) + " of " +
                      std::to_string(vertices) + " vertices read");
    }
    const data_line& line = lines[at];
    // Words are judged left to right and the length only afterwards: "1e400 x 0" is out of range,
    // and "1 x" is a bad line, not a short one.
    for (std::size_t w = 0; w < line.words.size(); ++w) {
      double value = 0.0;
      const parsed r = parse_word(line.words[w], value);
      if (r == parsed::bad) {
        return fail(name, line.number, "bad vertex line");
      }
      // Just the three coordinates must fit and be finite. Later words are dropped, so nan or
      // 1e999 may stand there.
      if (w < 3 && r == parsed::range) {
        return fail(name, line.number, "number out of range");
      }
      if (w < 3 && !std::isfinite(value)) {
        return fail(name, line.number, "non-finite coordinate");
      }
      if (w < 3) {
        out.xyz.push_back(value);
      }
    }
    const std::size_t needed = 3 + static_cast<std::size_t>(values);
    if (line.words.size() < needed) {
      return fail(name, line.number,
                  "vertex with " + std::to_string(line.words.size()) + " numbers, " +
                      std::to_string(needed) + " needed");
    }
    // A colour may carry a fourth value: a COFF line needs 6 numbers, a 7th still belongs to the
    // colour, and an 8th makes it a line with other properties.
    other_vertex = other_vertex || line.words.size() > needed + (c ? 1 : 0);
  }

  // The faces.
  const int64_t faces = totals[1];
  bool face_colours = false;
  bool other_face = false;
  for (int64_t k = 0; k < faces; ++k, ++at) {
    if (at == lines.size()) {
      return fail(name, eof,
                  "premature end of file: " + std::to_string(k) + " of " + std::to_string(faces) +
                      " faces read");
    }
    const data_line& line = lines[at];
    int64_t corners = 0;
    // A corner count beyond int64_t is a bad line. One that fits but is far too large goes on to
    // fail at the first absent index: "2147483648 0 1 2" stops at j = 3.
    if (parse_word(line.words[0], corners) != parsed::ok || corners < 0) {
      return fail(name, line.number, "bad face line");
    }
    for (int64_t j = 0; j < corners; ++j) {
      const auto w = static_cast<std::size_t>(j) + 1;
      if (w >= line.words.size()) {
        return fail(
            name, line.number,
            "face lists " + std::to_string(j) + " of " + std::to_string(corners) + " indices");
      }
      int64_t index = 0;
      const parsed r = parse_word(line.words[w], index);
      if (r == parsed::bad) {
        return fail(name, line.number, "bad face line");
      }
      if (r == parsed::range || index < 0 || index >= vertices) {
        return fail(name, line.number, "index " + line.words[w].substr(0, 40) + " out of range");
      }
      // start holds corner totals as int32_t, so the total must not pass kMax.
      if (out.corners.size() >= static_cast<std::size_t>(kMax)) {
        return fail(name, line.number, "more than " + std::to_string(kMax) + " corners");
      }
      out.corners.push_back(static_cast<int32_t>(index));
    }
    // The loop above proved that the line has at least 1 + corners words, so this cannot wrap. "3
    // 0 1 2 1 0 0" has 7 words, which leaves 3, a colour.
    const std::size_t extra = line.words.size() - 1 - static_cast<std::size_t>(corners);
    for (std::size_t w = 1 + static_cast<std::size_t>(corners); w < line.words.size(); ++w) {
      double value = 0.0;
      if (parse_word(line.words[w], value) == parsed::bad) {
        return fail(name, line.number, "bad face line");
      }
    }
    face_colours = face_colours || extra == 1 || extra == 3 || extra == 4;
    other_face = other_face || extra == 2 || extra > 4;
    // The corner total so far marks where this face ends; a face of 0 corners repeats the total
    // before it.
    out.start.push_back(static_cast<int32_t>(out.corners.size()));
  }
  if (at != lines.size()) {
    return fail(name, lines[at].number, "data after the last face");
  }

  // What was dropped.
  const std::pair<bool, const char*> nouns[] = {
      {vertices > 0 && n, "normals"},
      {vertices > 0 && c, "vertex colours"},
      {vertices > 0 && st, "texture coordinates"},
      {other_vertex, "other vertex properties"},
      {face_colours, "face colours"},
      {other_face, "other face properties"},
  };
  // The table's order becomes the order in OUT.dropped: CNOFF gives normals, then vertex colours.
  // Without vertices the keyword alone drops nothing.
  for (const auto& [held, noun] : nouns) {
    if (held) {
      out.dropped.emplace_back(noun);
    }
  }
  return true;
}

}  // namespace off_reference

/*
 * Reads a whole text in one forward pass that favours plainness over speed: cut into physical
 * lines, join the continued ones, split into tokens, then act on the keyword. Points and corners
 * are appended to the mesh as they come, and a face index is resolved against the points stored so
 * far, so statements must be handled in file order. The first fault ends the read with a message
 * and leaves the mesh partly filled. Accepted forms, message texts and dropped nouns must stay
 * equal to those of read_obj, since the tests compare them exactly.
 */
#pragma once
// The plain form of the OBJ reader, for the tests: the same grammar read line
// by line into strings, tokens matched with regular expressions and numbers
// converted with strtod/strtoll. read_obj runs instead (scanning the bytes in
// place with from_chars); ObjDifferential.* ties the two together.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/mesh_data.h"

namespace reference_obj {

// A line feed is not listed because the lines are already split at it; a "\r" within a line does
// count as a blank.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The tokens of TEXT, up to a token that starts with "#".
inline std::vector<std::string> tokens_of(const std::string& text) {
  std::vector<std::string> tokens;
  std::string token;
  // Runs one step past the end so that a last token with no blank after it is still stored.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_blank(text[i])) {
      if (!token.empty()) {
        // Only a "#" at the start of a token opens a comment. "3 # x" gives the token 3, but "3#"
        // stays one token and is then refused as a number.
        if (token[0] == '#') {
          break;
        }
        tokens.push_back(token);
        token.clear();
      }
    } else {
      token += text[i];
    }
  }
  return tokens;
}

// Keeps each noun once, in order of first appearance, which the tests compare as well.
inline void note(mesh_data& out, const char* noun) {
  for (const std::string& d : out.dropped) {
    if (d == noun) {
      return;
    }
  }
  out.dropped.emplace_back(noun);
}

// The value of a number token, or false when it is none or too large.
inline bool number_of(const std::string& token, double& value) {
  // The whole token must match, which keeps out forms strtod would take by itself, such as inf,
  // nan and 0x10. "5." and ".5" pass; "." and "1e" do not.
  static const std::regex kNumber(R"([+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  if (!std::regex_match(token, kNumber)) {
    return false;
  }
  value = std::strtod(token.c_str(), nullptr);
  // A value too large comes back from strtod as infinity and is refused. One too small comes back
  // as zero or a subnormal and is kept.
  return std::isfinite(value);
}

// Reads BYTES; on failure MESSAGE is the line the reader prints.
inline bool read(std::string_view bytes, const char* name, mesh_data& out, std::string& message) {
  // Starts from a fresh mesh, so the caller may pass one that was used before.
  out = mesh_data{};
  out.precision = coord_type::f64;
  out.ascii = true;
  // physical lines: text up to a NUL, or up to the line feed less a "\r"
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A line feed at the very end opens no further line: "a\n" is one line, and so is "a".
  while (at < bytes.size()) {
    std::size_t lf = bytes.find('\n', at);
    const bool last = lf == std::string_view::npos;
    std::string line(bytes.substr(at, last ? std::string_view::npos : lf - at));
    at = last ? bytes.size() : lf + 1;
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) {
      line.resize(nul);
    } else if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  const auto fail = [&](std::size_t line, const std::string& what) {
    message = "Error: " + std::string(name) + " line " + std::to_string(line) + ": " + what + "\n";
    return false;
  };
  static const std::regex kCorner(
      R"(([+-]?[0-9]+)(/[+-]?[0-9]+|/[+-]?[0-9]+/[+-]?[0-9]+|//[+-]?[0-9]+)?)");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Taken before the join below moves k on, so a fault in a joined statement names its first
    // line.
    const std::size_t line_number = k + 1;
    std::string text = lines[k];
    // Each backslash becomes a blank, so "v 1\" followed by "2" reads as "v 1 2" and not "v 12".
    // The loop goes on while the appended line ends in a backslash too.
    while (!text.empty() && text.back() == '\\' && k + 1 < lines.size()) {
      text.back() = ' ';
      text += lines[++k];
    }
    if (!text.empty() && text.back() == '\\') {
      text.back() = ' ';
    }
    const std::vector<std::string> tokens = tokens_of(text);
    std::string first_token;
    {
      std::size_t b = 0;
      while (b < text.size() && is_blank(text[b])) {
        ++b;
      }
      std::size_t e = b;
      while (e < text.size() && !is_blank(text[e])) {
        ++e;
      }
      first_token = text.substr(b, e - b);
      // Handled on the raw text, ahead of the comment rule, because a name keeps its hash: "o part
      // #2" names the mesh "part #2". An "o" with nothing after it leaves the name empty, so a
      // later one can still set it.
      if (first_token == "o") {
        if (out.name.empty()) {
          std::string rest = text.substr(e);
          const std::size_t from = rest.find_first_not_of(" \t\r\v\f");
          const std::size_t to = rest.find_last_not_of(" \t\r\v\f");
          out.name = from == std::string::npos ? "" : rest.substr(from, to - from + 1);
        }
        continue;
      }
    }
    // Past this point tokens holds at least the keyword, so the size minus one below cannot wrap.
    if (first_token.empty() || first_token[0] == '#') {
      continue;
    }
    if (first_token == "v") {
      const std::size_t n = tokens.size() - 1;
      double xyz[3] = {0, 0, 0};
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        double value = 0;
        // Numbers that will be dropped must be well formed too. The limit of 7 also ends the loop
        // early on overlong lines.
        if (i > 7 || !number_of(tokens[i], value)) {
          return fail(line_number, "bad vertex line");
        }
        if (i <= 3) {
          xyz[i - 1] = value;
        }
      }
      // Three coordinates alone, with a weight (4), with a colour (6) or with both (7). Seven
      // numbers are noted as colours only.
      if (n != 3 && n != 4 && n != 6 && n != 7) {
        return fail(line_number, "bad vertex line");
      }
      if (n == 4) {
        note(out, "vertex weights");
      } else if (n > 4) {
        note(out, "vertex colours");
      }
      out.xyz.insert(out.xyz.end(), xyz, xyz + 3);
    } else if (first_token == "f") {
      if (tokens.size() < 2) {
        return fail(line_number, "bad face line");
      }
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(tokens[i], m, kCorner)) {
          return fail(line_number, "bad face line");
        }
        const std::string index_text = m[1].str();
        // strtoll sets errno on overflow but does not clear it on success, so an old value would
        // be taken for a fault.
        errno = 0;
        const long long index = std::strtoll(index_text.c_str(), nullptr, 10);
        const long long points = static_cast<long long>(out.xyz.size() / 3);
        const bool fits = errno == 0 && index >= INT32_MIN && index <= INT32_MAX;
        if (fits && index == 0) {
          return fail(line_number, "index 0");
        }
        // With 3 points, 1 gives 0, -1 gives 2 and -3 gives 0, while -4 gives -1 and is refused
        // below.
        const long long number = index > 0 ? index - 1 : points + index;
        if (!fits || number < 0 || number >= points) {
          // Uses the text as written, so "+007" keeps its sign and zeros.
          return fail(line_number, "index " + index_text + " out of range");
        }
        out.corners.push_back(static_cast<int32_t>(number));
      }
      out.start.push_back(static_cast<int32_t>(out.corners.size()));
    } else if (first_token == "vt") {
      note(out, "texture coordinates");
    } else if (first_token == "vn") {
      note(out, "normals");
    } else if (first_token == "vp") {
      note(out, "parameter-space vertices");
    } else if (first_token == "l") {
      note(out, "lines");
    } else if (first_token == "p") {
      note(out, "point elements");
    } else if (first_token == "g") {
      note(out, "groups");
    } else if (first_token == "s") {
      note(out, "smoothing groups");
    } else if (first_token == "usemtl" || first_token == "mtllib") {
      note(out, "materials");
    } else {
      note(out, "other statements");
    }
  }
  return true;
}

}  // namespace reference_obj

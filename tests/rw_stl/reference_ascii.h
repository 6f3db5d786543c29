#pragma once
// The plain reference form of read_stl's ASCII path: the text split into words
// (a std::string each, with its line), keywords compared lower-cased, numbers
// checked by a regular expression and converted by strtof. read_stl works on
// the bytes in place instead; StlDifferential in rw_stl_test.cpp ties the two.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace reference_stl {

struct result {
  bool ok = false;
  std::string message;  // the one error line, when not ok
  std::string name;
  std::vector<float> xyz;  // three corners of three coordinates a facet
  bool normals = false;    // some normal not all zero
};

struct word {
  std::string text;
  int64_t line;
};

inline bool white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

inline std::string trimmed(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && white(text[first])) {
    ++first;
  }
  while (last > first && white(text[last - 1])) {
    --last;
  }
  return text.substr(first, last - first);
}

enum class number { ok, bad, overflow };

// A coordinate (or, with WORDS, a normal component that may be inf or nan).
inline number convert(const std::string& text, bool words, float& value) {
  static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  static const std::regex special(R"([+-]?(inf|infinity|nan(\([a-z0-9_]*\))?))", std::regex::icase);
  if (std::regex_match(text, decimal)) {
    value = std::strtof(text.c_str(), nullptr);
    return std::isinf(value) ? number::overflow : number::ok;
  }
  if (words && std::regex_match(text, special)) {
    value = std::strtof(text.c_str(), nullptr);
    return number::ok;
  }
  return number::bad;
}

// The words of a text and the walk over them; each step returns false after
// setting the message.
class walker {
 public:
  walker(const std::vector<word>& words, int64_t end_line, const std::string& file, result& r)
      : words_(words), end_line_(end_line), file_(file), r_(r) {}

  bool file() {
    at_ = 1;  // behind "solid" and the name, the rest of its line
    while (at_ < words_.size() && words_[at_].line == words_[0].line) {
      ++at_;
    }
    while (true) {
      if (at_ == words_.size()) {
        return fail(end_line_, "missing endsolid");
      }
      if (is("endsolid")) {
        return true;
      }
      if (!is("facet")) {
        return fail(words_[at_].line, "expected facet or endsolid");
      }
      ++at_;
      if (!facet()) {
        return false;
      }
    }
  }

 private:
  bool facet() {
    if (!keyword("normal", "expected normal")) {
      return false;
    }
    for (int c = 0; c < 3; ++c) {
      float v = 0.0F;
      const number n = at_ < words_.size() ? convert(words_[at_].text, true, v) : number::bad;
      if (n == number::bad) {
        return fail(line(), at_ < words_.size() ? "bad normal" : "unexpected end of file");
      }
      r_.normals = r_.normals || n == number::overflow || v != 0.0F;
      ++at_;
    }
    if (!keyword("outer", "expected outer loop") || !keyword("loop", "expected outer loop")) {
      return false;
    }
    for (int v = 0; v < 3; ++v) {
      if (at_ == words_.size()) {
        return fail(end_line_, "unexpected end of file");
      }
      if (!is("vertex")) {
        const std::string count = v == 1 ? "1 vertex" : std::to_string(v) + " vertices";
        return fail(line(), is("endloop") ? "loop with " + count + ", not 3" : "expected vertex");
      }
      ++at_;
      for (int c = 0; c < 3; ++c) {
        float value = 0.0F;
        const number n =
            at_ < words_.size() ? convert(words_[at_].text, false, value) : number::bad;
        if (n != number::ok) {
          return fail(line(), at_ == words_.size() ? "unexpected end of file"
                              : n == number::bad   ? "bad vertex coordinate"
                                                   : "vertex coordinate out of range");
        }
        r_.xyz.push_back(value);
        ++at_;
      }
    }
    if (!is("endloop")) {
      return fail(line(), is("vertex") ? "loop with more than 3 vertices" : "missing endloop");
    }
    ++at_;
    if (!is("endfacet")) {
      return fail(line(), "missing endfacet");
    }
    ++at_;
    return true;
  }

  bool is(const char* keyword) const {
    return at_ < words_.size() && lower(words_[at_].text) == keyword;
  }
  int64_t line() const { return at_ < words_.size() ? words_[at_].line : end_line_; }

  bool keyword(const char* k, const char* what) {
    if (at_ == words_.size()) {
      return fail(end_line_, "unexpected end of file");
    }
    if (!is(k)) {
      return fail(line(), what);
    }
    ++at_;
    return true;
  }

  bool fail(int64_t where, const std::string& what) {
    r_.message = "Error: " + file_ + " line " + std::to_string(where) + ": " + what + "\n";
    return false;
  }

  const std::vector<word>& words_;
  int64_t end_line_;
  const std::string& file_;
  result& r_;
  std::size_t at_ = 0;
};

// Reads TEXT (which begins, after an optional byte order mark and white
// space, with the word "solid"); FILE names it in the message.
inline result read_ascii(std::string text, const std::string& file) {
  result r;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.erase(0, 3);
  }
  std::vector<word> words;
  std::size_t name_start = 0;
  int64_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    if (white(text[i])) {
      line += text[i] == '\n' ? 1 : 0;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !white(text[j])) {
      ++j;
    }
    words.push_back({text.substr(i, j - i), line});
    if (words.size() == 1) {
      name_start = j;
    }
    i = j;
  }
  const int64_t end_line = line - (!text.empty() && text.back() == '\n' ? 1 : 0);
  const std::string name_line = text.substr(name_start, text.find('\n', name_start) - name_start);
  r.name = trimmed(name_line.substr(0, name_line.find('\0')));
  r.ok = walker(words, end_line, file, r).file();
  return r;
}

}  // namespace reference_stl

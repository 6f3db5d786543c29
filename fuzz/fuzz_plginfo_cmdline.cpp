// Arbitrary argument vectors, split from the input at NUL bytes and line feeds
// (argv[0] included), through plginfo's option parser. It must either run
// (printing nothing; the distance a number, which meshmend's reader of -d
// gives: infinity too, never nan) or finish with text: an error is one line
// and the usage line. A broken rule aborts the run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

namespace {

void broken(const char* rule, const std::string& text) {
  std::fprintf(stderr, "plginfo option rule broken: %s\n%s\n", rule, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  info_options options;
  std::string text;
  const parse_outcome outcome =
      parse_options(static_cast<int>(words.size()), argv.data(), options, text);
  const std::string usage = std::string(kUsageLine) + "\n";
  switch (outcome) {
    case parse_outcome::run:
      if (!text.empty()) {
        broken("a run prints nothing", text);
      }
      if (options.distance && std::isnan(*options.distance)) {
        broken("the distance is a number", text);
      }
      break;
    case parse_outcome::error:
      if (text.rfind("plginfo: ", 0) != 0 || text.size() < usage.size() ||
          text.compare(text.size() - usage.size(), usage.size(), usage) != 0 ||
          text.find('\n') != text.size() - usage.size() - 1) {
        broken("an error is one line and the usage line", text);
      }
      break;
    case parse_outcome::done:
      if (text.empty()) {
        broken("help and version print something", text);
      }
      break;
  }
  return 0;
}

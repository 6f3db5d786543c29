#include "plginfo/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

constexpr const char* kUsage = "Usage: plginfo [options] FILE.plg";

}  // namespace

bool parse_distance(const std::string& text, float& value) {
  static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  if (!std::regex_match(text, decimal)) {
    return false;
  }
  errno = 0;
  value = std::strtof(text.c_str(), nullptr);
  return !std::isinf(value);
}

parse_outcome parse_options(int argc, char** argv, info_options& options) {
  CLI::App app("plginfo: what a PLG mesh needs, and which distance mends it", "plginfo");
  app.set_version_flag("--version", std::string("plginfo ") + PLGINFO_VERSION);
  std::string distance;
  app.add_option("-d,--distance", distance, "weld distance to examine (default: the suggestion)");
  app.add_flag("--json", options.json, "print the report as one JSON document");
  app.add_option("--svg", options.svg, "write the weld curve and histogram as an SVG picture");
  app.add_option("--map", options.map, "write each input point's number in meshmend's output");
  app.add_flag("--check", options.check,
               "exit 0 when meshmend at the distance would change nothing, 1 when it would");
  app.add_flag("-q,--quiet", options.quiet, "print nothing on standard output");
  app.add_option("file", options.input, "the PLG file, or - for standard input")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return parse_outcome::done;
  } catch (const CLI::CallForVersion&) {
    std::printf("plginfo %s\n", PLGINFO_VERSION);
    return parse_outcome::done;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "plginfo: %s\n%s\n", e.what(), kUsage);
    return parse_outcome::error;
  }
  if (!distance.empty() || app.count("--distance") > 0) {
    float value = 0.0F;
    if (!parse_distance(distance, value)) {
      std::fprintf(stderr, "plginfo: bad distance for --distance: '%s'\n%s\n", distance.c_str(),
                   kUsage);
      return parse_outcome::error;
    }
    options.distance = value;
  }
  for (const std::string* name : {&options.svg, &options.map}) {
    if (app.count(name == &options.svg ? "--svg" : "--map") > 0 && name->empty()) {
      std::fprintf(stderr, "plginfo: %s needs a file name\n%s\n",
                   name == &options.svg ? "--svg" : "--map", kUsage);
      return parse_outcome::error;
    }
  }
  return parse_outcome::run;
}

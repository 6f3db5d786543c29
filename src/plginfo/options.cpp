#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The error's line (line breaks in it become blanks) and the usage line.
std::string error_text(std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  return "plginfo: " + message + "\nUsage: plginfo [options] FILE.plg\n";
}

}  // namespace

bool parse_distance(const std::string& text, float& value) {
  // sign? (digits ("." digits?)? | "." digits) (("e" | "E") sign? digits)?
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    return i > from;
  };
  auto sign = [&] {
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
  };
  sign();
  bool mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa = digits() || mantissa;
  }
  if (!mantissa) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    sign();
    if (!digits()) {
      return false;
    }
  }
  if (i != text.size()) {
    return false;
  }
  value = std::strtof(text.c_str(), nullptr);
  return !std::isinf(value);
}

parse_outcome parse_options(int argc, char** argv, info_options& options, std::string& text) {
  CLI::App app("plginfo: what a mesh needs, and which distance mends it", "plginfo");
  // The options and what each fills in.
  app.set_version_flag("--version", std::string("plginfo ") + PLGINFO_VERSION);
  std::string distance;
  app.add_option("-d,--distance", distance, "weld distance to examine (default: the suggestion)");
  app.add_flag("--json", options.json, "print the report as one JSON document");
  app.add_option("--svg", options.svg, "write the weld curve and histogram as an SVG picture");
  app.add_option("--map", options.map, "write each input point's number in meshmend's output");
  app.add_flag("--check", options.check,
               "exit 0 when meshmend at the distance would change nothing, 1 when it would");
  app.add_flag("-q,--quiet", options.quiet, "print nothing on standard output");
  app.add_option("file", options.input,
                 "the mesh file (.stl, .obj, .ply, .off or PLG by its extension), or - for PLG "
                 "on standard input")
      ->required();
  // Help and version end the run with their text, a bad command line with
  // its one-line error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    text = app.help();
    return parse_outcome::done;
  } catch (const CLI::CallForVersion&) {
    text = std::string("plginfo ") + PLGINFO_VERSION + "\n";
    return parse_outcome::done;
  } catch (const CLI::ParseError& e) {
    text = error_text(e.what());
    return parse_outcome::error;
  }
  // What CLI11 leaves to us: the distance's own grammar and file names that
  // must not be empty.
  if (!distance.empty() || app.count("--distance") > 0) {
    float value = 0.0F;
    if (!parse_distance(distance, value)) {
      text = error_text("bad distance for --distance: '" + distance + "'");
      return parse_outcome::error;
    }
    options.distance = value;
  }
  for (const std::string* name : {&options.svg, &options.map}) {
    if (app.count(name == &options.svg ? "--svg" : "--map") > 0 && name->empty()) {
      text =
          error_text(std::string(name == &options.svg ? "--svg" : "--map") + " needs a file name");
      return parse_outcome::error;
    }
  }
  return parse_outcome::run;
}

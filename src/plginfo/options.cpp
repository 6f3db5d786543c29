#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <memory>

#include "meshmend/cmdline.h"

const char* const kUsageLine =
    "Usage: plginfo [-d distance] [--json] [--svg file] [--map file] [--check] [-q] file";

namespace {

// The error's line (line breaks in it become blanks) and the usage line.
std::string error_text(std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  return "plginfo: " + message + "\n" + kUsageLine + "\n";
}

// The help shows the same usage line as the errors and the man page.
class usage_formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return std::string(kUsageLine) + "\n";
  }
};

// Whether --check is among the words before a "--" (so that a command line
// CLI11 refuses still ends with the status --check gives failures).
bool check_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      return false;
    }
    if (std::strcmp(argv[i], "--check") == 0 || std::strncmp(argv[i], "--check=", 8) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

parse_outcome parse_options(int argc, char** argv, info_options& options, std::string& text) {
  CLI::App app("plginfo: what a mesh needs, and which distance mends it", "plginfo");
  app.formatter(std::make_shared<usage_formatter>());
  // The options and what each fills in.
  app.set_version_flag("--version", std::string("plginfo ") + PLGINFO_VERSION);
  std::string distance;
  app.add_option("-d,--distance", distance,
                 "weld distance to examine, read as meshmend reads its -d (default: the "
                 "suggestion)");
  app.add_flag("--json", options.json, "print the report as one JSON document");
  app.add_option("--svg", options.svg, "write the weld curve and histogram as an SVG picture");
  app.add_option("--map", options.map, "write each input point's number in meshmend's output");
  app.add_flag("--check", options.check,
               "exit 0 when meshmend at the distance would change nothing, 1 when it would, 2 "
               "on any failure");
  app.add_flag("-q,--quiet", options.quiet,
               "print nothing on standard output, and only errors on the error stream");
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
    options.check = check_asked(argc, argv);
    text = error_text(e.what());
    return parse_outcome::error;
  }
  // What CLI11 leaves to us: the distance, read by meshmend's own reader,
  // and file names that must not be empty.
  if (app.count("--distance") > 0) {
    float value = 0.0F;
    if (!read_distance(distance.c_str(), value)) {
      text = error_text("bad distance for -d: '" + distance + "'");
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

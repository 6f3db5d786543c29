#pragma once
// plginfo's command line.
#include <optional>
#include <string>

struct info_options {
  std::string input;  // "-" for standard input
  std::optional<float> distance;
  bool json = false;
  bool check = false;
  bool quiet = false;
  std::string svg;  // empty when not asked for
  std::string map;
};

enum class parse_outcome { run, done, error };

// The one usage line of the help, the errors and the man page.
extern const char* const kUsageLine;

// Parses ARGV into OPTIONS. Leaves in TEXT what to print: the help or the
// version for standard output (done, status 0), or a one-line error and the
// usage line for the error stream (error); nothing for run. -d is read as
// meshmend reads it (read_distance, meshmend/cmdline.h): the same value for
// every text meshmend takes, an error for every text it refuses. On an error
// OPTIONS.check tells whether --check was among the words (status 2, else 1).
parse_outcome parse_options(int argc, char** argv, info_options& options, std::string& text);

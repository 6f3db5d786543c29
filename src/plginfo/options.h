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

// Parses ARGV into OPTIONS. Leaves in TEXT what to print: the help or the
// version for standard output (done, status 0), or a one-line error and the
// usage line for the error stream (error, status 1); nothing for run.
parse_outcome parse_options(int argc, char** argv, info_options& options, std::string& text);

// Reads TEXT as a decimal number (digits, an optional point and exponent; no
// hex, infinity or nan) rounded to a float; false when it is none or overflows.
bool parse_distance(const std::string& text, float& value);

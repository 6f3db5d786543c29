#pragma once
// The command line: settles the input name, the output name, the distance and
// the scale of the output's coordinates.
#include <string>

struct run_args {
  std::string input;
  std::string output;
  float distance;
  float scale;          // the writers multiply every coordinate by it; finite and positive
  std::string program;  // the program name, for the messages of the pipeline
};

// Reads TEXT as the value of -d, as "%f" reads it: blanks before the number
// and characters after it are ignored ("1,5" is 1, "0x10" is 0), and an
// overflowing value is a number (+-infinity). False when TEXT begins with no
// number (no hex, inf or nan). plginfo reads its -d with it too.
bool read_distance(const char* text, float& distance);

// Lower-cases argv[0] in place, opens the message channel on standard output
// and parses the arguments. Returns -1 when the pipeline should run with ARGS;
// otherwise the process's exit status (0 after the help text asked for, 1
// after a command-line error, more than two file names or a missing output
// name), everything already printed.
int command_line(int argc, char** argv, run_args& args);

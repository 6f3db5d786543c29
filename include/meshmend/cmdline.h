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

// Lower-cases argv[0] in place, opens the message channel on standard output
// and parses the arguments. Returns -1 when the pipeline should run with ARGS;
// otherwise the process's exit status (0 after the help text asked for, 1
// after a command-line error, more than two file names or a missing output
// name), everything already printed.
int command_line(int argc, char** argv, run_args& args);

#include <csignal>

#include "meshmend/cmdline.h"
#include "meshmend/fatal.h"
#include "meshmend/pipeline.h"

int main(int argc, char** argv) {
  fatal_on_out_of_memory();
  // A report going to a closed pipe, or a file size limit, makes the write fail
  // with its error number instead of killing the run: the report then goes on
  // quietly, and a failed output file is reported and leaves the old one.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  run_args args;
  const int status = command_line(argc, argv, args);
  if (status >= 0) {
    return status;
  }
  return run_pipeline(args.input, args.output, args.distance, args.scale, args.program);
}

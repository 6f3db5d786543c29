#include "main/cmdline.h"
#include "main/pipeline.h"
#include "msg/fatal.h"

int main(int argc, char** argv) {
  fatal_on_out_of_memory();
  run_args args;
  const int status = command_line(argc, argv, args);
  if (status >= 0) {
    return status;
  }
  return run_pipeline(args.input, args.output, args.distance);
}

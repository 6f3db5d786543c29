// Arbitrary argument vectors, split from the input at NUL bytes and line feeds
// (argv[0] included), through command_line (see check_command_line). A broken
// rule aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // command_line puts the channel on standard output; libFuzzer reports on
  // the error stream, which stays.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("/dev/null");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string fault = check_command_line(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "command line rule broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}

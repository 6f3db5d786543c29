// Arbitrary bytes through the PLG reader, the whole cleanup, the writer and the
// reader again (see check_plg_round_trip). A broken promise aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "meshmend/msg.h"
#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  msg_open("/dev/null");  // the reader's and the passes' messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string fault = check_plg_round_trip(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "round trip broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}

// Arbitrary bytes as a PLG file read in windows and parts (picked by the last
// two bytes) and through a stream: the same object or the same failure, with
// the same messages (see check_plg_windowed). A difference aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string fault = check_plg_windowed(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "windowed read differs: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}

#include "meshmend/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

void fatal_assert(const char* text, const char* module, int line) {
  // One failure ends the run: a thread that fails while another is already
  // reporting waits here for the exit, so the report is never doubled.
  static std::mutex ending;
  ending.lock();
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, module, line);
  std::fprintf(stderr, "Abnormal program termination\n");
  std::fflush(stderr);
  std::_Exit(3);
}

namespace {
void out_of_memory() { fatal_assert("memory != NULL", "newfree", __LINE__); }
}  // namespace

void fatal_on_out_of_memory() { std::set_new_handler(out_of_memory); }

#include "meshmend/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {
// The fatal path cannot be handed what it must undo: whoever made it leaves
// the function here. Null when there is nothing to undo.
std::atomic<fatal_cleanup_fn> cleanup_at_exit{nullptr};

static_assert(std::atomic<fatal_cleanup_fn>::is_always_lock_free,
              "the fatal path needs a lock-free pointer");
}  // namespace

void set_fatal_cleanup(fatal_cleanup_fn cleanup) { cleanup_at_exit.store(cleanup); }

void fatal_assert(const char* text, const char* module, int line) {
  // One failure ends the run: a thread that fails while another is already
  // reporting waits here for the exit, so the report is never doubled.
  static std::mutex ending;
  ending.lock();
  // Taken, not read, so that it runs once whatever happens after.
  if (const fatal_cleanup_fn cleanup = cleanup_at_exit.exchange(nullptr)) {
    cleanup();
  }
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, module, line);
  std::fprintf(stderr, "Abnormal program termination\n");
  std::fflush(stderr);
  std::_Exit(3);
}

void fatal_out_of_memory() { fatal_assert("memory != NULL", "newfree", __LINE__); }

void fatal_on_out_of_memory() { std::set_new_handler(fatal_out_of_memory); }

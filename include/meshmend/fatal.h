#pragma once
// Fatal assertions: a broken precondition or exhausted memory ends the run.
// Always on (never compiled out), unlike <cassert>.

// Runs the cleanup set below, prints "Assertion failed: TEXT, file MODULE, line
// LINE" and "Abnormal program termination" on the error stream, then exits with
// status 3. Callable from any thread; the first failure ends the run.
[[noreturn]] void fatal_assert(const char* text, const char* module, int line);

// The fatal path of exhausted memory where no record of its own is being made:
// "memory != NULL" of module newfree.
[[noreturn]] void fatal_out_of_memory();

// Makes a failed allocation of the standard library (operator new, in any
// thread) take fatal_out_of_memory instead of throwing std::bad_alloc.
void fatal_on_out_of_memory();

// What a fatal end must undo before it exits (the output's temporary file),
// set by whoever made it while it exists; null for nothing. It may run in any
// thread at any moment, so it uses only async-signal-safe calls. One at a time:
// setting it again replaces it.
using fatal_cleanup_fn = void (*)();
void set_fatal_cleanup(fatal_cleanup_fn cleanup);

// Checks COND; on failure reports TEXT (the guarded expression as users see it)
// for MODULE at the line of the check.
#define FATAL_CHECK(cond, text, module)         \
  do {                                          \
    if (!(cond)) {                              \
      fatal_assert((text), (module), __LINE__); \
    }                                           \
  } while (0)

#pragma once
// Fatal assertions: a broken precondition or exhausted memory ends the run.
// Always on (never compiled out), unlike <cassert>.

// Prints "Assertion failed: TEXT, file MODULE, line LINE" and
// "Abnormal program termination" on the error stream, then exits with status 3.
[[noreturn]] void fatal_assert(const char* text, const char* module, int line);

// Makes a failed allocation of the standard library (operator new) take the
// fatal path above instead of throwing std::bad_alloc.
void fatal_on_out_of_memory();

// Checks COND; on failure reports TEXT (the guarded expression as users see it)
// for MODULE at the line of the check.
#define FATAL_CHECK(cond, text, module)         \
  do {                                          \
    if (!(cond)) {                              \
      fatal_assert((text), (module), __LINE__); \
    }                                           \
  } while (0)

#pragma once
// An output file that replaces its target only once it is completely written.
#include <cstdio>
#include <string>

// A move-only handle on an output stream. In replace mode a regular (or missing)
// target is written through a hidden temporary file in the target's folder that
// commit() renames over it, or, for a target with several hard links, copies
// into it once its space is reserved; the destructor of an uncommitted handle
// closes the stream and removes the temporary, so the target keeps its old
// bytes. While a temporary exists, SIGINT, SIGTERM and SIGHUP remove it before
// they end the process, and so does a fatal end (a failed FATAL_CHECK or
// exhausted memory, in any thread); one output at a time has that guard. Other targets
// are opened as fopen "w" (or "a" in append mode) would open them.
class out_file {
 public:
  // Opens NAME for replacing (REPLACE true) or appending. On failure the handle
  // has no stream and ERROR holds the errno value that fopen would report.
  static out_file open(const char* name, bool replace, int& error);

  out_file(out_file&& other) noexcept;
  out_file& operator=(out_file&& other) noexcept;
  out_file(const out_file&) = delete;
  out_file& operator=(const out_file&) = delete;
  ~out_file();

  std::FILE* stream() const { return fp_; }

  // Lets the system start writing to the disk what the stream has handed over
  // so far, so that the sync in commit() has less left to wait for. Only a
  // temporary is synced, so only a temporary is asked; errno is kept.
  void start_writeback() const;

  // Flushes and closes the stream and, for a temporary, syncs it and renames it
  // over the target (or copies it into a linked target). Returns 0, or the errno value of the first
  // failure (a stream whose error indicator is set reports the errno left by its failed write);
  // after a failure the temporary is gone and the target unchanged.
  int commit();

 private:
  out_file() = default;
  void discard();
  // Reserves the temporary's size in the target, then copies the temporary into
  // it, truncates and syncs it. Returns 0 or the errno value.
  int copy_into_target() const;

  std::FILE* fp_ = nullptr;
  std::string temp_;    // the temporary's path, empty when writing directly
  std::string target_;  // the path the temporary is renamed (or copied) to
  bool copy_into_target_ = false;
};

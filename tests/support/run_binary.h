#pragma once
// Runs a built program (meshmend unless told otherwise) as a child process
// and collects what it did.
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct run_result {
  std::string out;      // everything written to standard output
  std::string err;      // everything written to the error stream
  int status;           // exit status, or 128 + signal number when killed by a signal
  long max_rss_kb = 0;  // the child's peak resident set size in KiB (wait4's ru_maxrss)
};

struct run_options {
  std::string cwd;  // the child's working folder, when not empty
  // RLIMIT_FSIZE of the child in bytes, when not negative. The child starts
  // with the default disposition of SIGXFSZ, SIGPIPE, SIGINT, SIGTERM and
  // SIGHUP, as a foreground command of a shell does.
  long long file_size_limit = -1;
  // RLIMIT_AS of the child in bytes, when not negative.
  long long memory_limit = -1;
  // Asked about once a millisecond while the child runs, when set; once it
  // returns true the child gets KILL_SIGNAL.
  std::function<bool()> kill_when;
  int kill_signal = SIGKILL;
  // Signals the child starts with ignored, as under nohup.
  std::vector<int> ignored_signals;
  // Standard output (1) or the error stream (2) goes to a pipe that nobody
  // reads, already closed at its other end; 0 for neither. What goes there is lost.
  int closed_pipe_fd = 0;
  // The program to run instead of MESHMEND_BIN, when not empty.
  std::string program;
  // "NAME=VALUE" entries set in the child's environment on top of the test's.
  std::vector<std::string> environment;
  // When positive, the child runs on the first CPUS processors of the test's
  // CPU set (all of them when it has fewer), so its threads do not depend on
  // the machine.
  int cpus = 0;
};

// Runs the binary (MESHMEND_BIN, or options.program) with ARGV as its argument vector: ARGV[0] is
// the program path the binary sees (any text, it need not name the file), the
// rest are its arguments. An empty ARGV gives the real path as ARGV[0]. The
// child runs in CWD when that is not empty, with standard input from /dev/null.
// A child that cannot start reports it on err with status 127.
run_result run_binary(const std::vector<std::string>& argv, const std::string& cwd = "");
// The same with the options above.
run_result run_binary(const std::vector<std::string>& argv, const run_options& options);

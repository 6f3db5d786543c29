// runstat: runs a command and records its wall time and peak resident memory.
//   runstat [--timeout SECONDS] STATFILE COMMAND [ARGS...]
// The command inherits standard input, output and error. STATFILE gets one line
//   status S wall W maxrss_kb K timed_out T cpu C
// where S is the exit status (128 + signal number after a signal, 127 when the
// command cannot be started), W the wall time in seconds, K the peak resident
// set size in KiB and C the CPU time (user and system, all threads) in seconds.
// A command still running after the timeout is killed (SIGKILL, with its whole
// process group) and T is 1. runstat exits with S. SIGINT, SIGTERM or SIGHUP
// kill the command's group too and end runstat without a STATFILE.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

// The signals runstat waits for: the child's end, and the requests to stop
// that it passes on to the child's process group.
sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&set, sig);
  }
  return set;
}

// Waits for the child, killing its process group once TIMEOUT seconds (0: no
// limit) have passed or a request to stop arrives. The watched signals must be
// blocked, so that sigtimedwait can take them without handlers. Returns the
// stop signal taken, 0 if none.
int wait_child(pid_t child, double timeout, const timespec& start, int& status, rusage& usage,
               bool& timed_out) {
  const sigset_t watched = watched_signals();
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done != 0) {
      return 0;
    }
    int sig = 0;
    if (timeout <= 0.0) {
      sig = sigwaitinfo(&watched, nullptr);
    } else {
      const double left = timeout - seconds_since(start);
      timed_out = left <= 0.0;
      if (!timed_out) {
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(left);
        wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
        sig = sigtimedwait(&watched, nullptr, &wait);
      }
    }
    if (timed_out || (sig > 0 && sig != SIGCHLD)) {
      kill(-child, SIGKILL);
      wait4(child, &status, 0, &usage);
      return timed_out ? 0 : sig;
    }
  }
}

int exit_status(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  double timeout = 0.0;
  int arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
    const char* text = argv[2];
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), timeout);
    if (ec != std::errc() || *end != '\0') {
      std::fprintf(stderr, "runstat: bad timeout %s\n", text);
      return 2;
    }
    arg = 3;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: runstat [--timeout SECONDS] STATFILE COMMAND [ARGS...]\n");
    return 2;
  }
  const char* statfile = argv[arg];
  char** command = argv + arg + 1;

  const sigset_t watched = watched_signals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &watched, &old);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "runstat: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    // A group of its own, so a timeout ends whatever the command started.
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    execvp(command[0], command);
    std::fprintf(stderr, "runstat: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  setpgid(child, child);
  int status = 0;
  rusage usage{};
  bool timed_out = false;
  const int stopped_by = wait_child(child, timeout, start, status, usage, timed_out);
  if (stopped_by != 0) {
    return 128 + stopped_by;
  }
  const double wall = seconds_since(start);
  const int result = exit_status(status);

  std::FILE* fp = std::fopen(statfile, "w");
  if (fp == nullptr) {
    std::fprintf(stderr, "runstat: cannot open %s: %s\n", statfile, std::strerror(errno));
    return 2;
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::fprintf(fp, "status %d wall %.6f maxrss_kb %ld timed_out %d cpu %.6f\n", result, wall,
               usage.ru_maxrss, timed_out ? 1 : 0, cpu);
  std::fclose(fp);
  return result;
}

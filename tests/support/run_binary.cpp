/*
 * Launches a program with fork and execve, with chosen arguments, environment, limits, signals and
 * CPU set, and gathers its output, status and peak memory. All allocation happens before the fork,
 * because the child's side may only make async-signal-safe calls until execve. The parent then
 * drops its write ends, reads both pipes to their end and only afterwards reaps the child.
 * Failures in the parent throw std::runtime_error, while failures in the child end it with status
 * 127.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Both ends of a pipe, closed on scope exit unless already closed.
struct pipe_fds {
  int read_end = -1;
  int write_end = -1;
  pipe_fds() {
    int fds[2];
    // O_CLOEXEC keeps the original descriptors out of the started program; the copies dup2 makes
    // on 1 and 2 lack the flag and survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    read_end = fds[0];
    write_end = fds[1];
  }
  ~pipe_fds() {
    close_fd(read_end);
    close_fd(write_end);
  }
  pipe_fds(const pipe_fds&) = delete;
  pipe_fds& operator=(const pipe_fds&) = delete;
  static void close_fd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      // The caller's variable is reset through the reference, so the destructor cannot close the
      // same number again after it has been reused.
      fd = -1;
    }
  }
};

// Only async-signal-safe calls between fork and exec.
// Sets resource RESOURCE to LIMIT bytes (soft and hard), unless LIMIT is negative.
bool set_limit(decltype(RLIMIT_AS) resource, long long limit) {
  const rlimit value{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  return limit < 0 || ::setrlimit(resource, &value) == 0;
}

[[noreturn]] void run_child(const std::vector<char*>& argv, char* const* envp, const char* program,
                            const char* cwd, const run_options& options, int out_fd, int err_fd) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  // The output streams are redirected first, so the messages written further down reach the parent
  // through err_fd.
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(err_fd, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  if (options.closed_pipe_fd == STDOUT_FILENO || options.closed_pipe_fd == STDERR_FILENO) {
    int fds[2];
    // With the read end closed, a write here raises SIGPIPE, or fails with EPIPE if that signal is
    // ignored. This dup2 replaces the parent's pipe on that descriptor.
    if (::pipe(fds) != 0 || ::close(fds[0]) != 0 || ::dup2(fds[1], options.closed_pipe_fd) < 0) {
      ::_exit(127);
    }
  }
  // An ignored signal would stay ignored across exec (a test run in the
  // background ignores SIGINT): the child gets what a shell gives it.
  for (const int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
    if (::signal(sig, SIG_DFL) == SIG_ERR) {
      ::_exit(127);
    }
  }
  // Runs after the reset to defaults, so a signal in both lists ends up ignored.
  for (const int sig : options.ignored_signals) {
    if (::signal(sig, SIG_IGN) == SIG_ERR) {
      ::_exit(127);
    }
  }
  if (!set_limit(RLIMIT_FSIZE, options.file_size_limit) ||
      !set_limit(RLIMIT_AS, options.memory_limit)) {
    static const char kMessage[] = "run_binary: cannot set a resource limit\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(127);
  }
  if (options.cpus > 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
      int kept = 0;
      for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // Counts the CPUs in the set and clears those past the limit: with CPUs 2, 3, 5 and 7 and
        // a limit of 2, 2 and 3 stay.
        if (CPU_ISSET(cpu, &set) && ++kept > options.cpus) {
          CPU_CLR(cpu, &set);
        }
      }
      ::sched_setaffinity(0, sizeof set, &set);
    }
  }
  // Comes before execve, so a relative program path is looked up from the new folder.
  if (cwd != nullptr && ::chdir(cwd) != 0) {
    static const char kMessage[] = "run_binary: cannot enter the working directory\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(127);
  }
  ::execve(program, argv.data(), envp);
  static const char kMessage[] = "run_binary: cannot start the program\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(127);
}

// Reads both pipes until the child has closed them, so neither can fill up.
// With KILL_WHEN set, asks it once a millisecond and kills PID once it says so.
void drain(int out_fd, int err_fd, pid_t pid, const run_options& options, run_result& result) {
  const std::function<bool()>& kill_when = options.kill_when;
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = 2;
  bool watching = static_cast<bool>(kill_when);
  char buffer[4096];
  while (open_count > 0) {
    if (watching && kill_when()) {
      ::kill(pid, options.kill_signal);
      watching = false;
    }
    // Waits 1 ms at most while kill_when is still to be asked, and without limit otherwise. After
    // the kill the loop goes on, to collect what is left in the pipes.
    if (::poll(fds.data(), fds.size(), watching ? 1 : -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Hang-up also sets revents, so remaining data is read first and the end shows as a read
        // of 0 bytes.
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;  // poll ignores negative descriptors
        --open_count;
      }
    }
  }
}

}  // namespace

run_result run_binary(const std::vector<std::string>& argv, const std::string& cwd) {
  run_options options;
  options.cwd = cwd;
  return run_binary(argv, options);
}

run_result run_binary(const std::vector<std::string>& argv, const run_options& options) {
  const std::string program = options.program.empty() ? MESHMEND_BIN : options.program;
  std::vector<std::string> args = argv;
  if (args.empty()) {
    args.push_back(program);
  }
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) {
    arg_ptrs.push_back(a.data());
  }
  arg_ptrs.push_back(nullptr);
  // The test's environment with OPTIONS' entries in place of those they name.
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=', so an entry "HOME=/tmp" replaces "HOME=/root" but leaves
    // "HOMEDIR=/x" alone.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& own : options.environment) {
      replaced = replaced || own.compare(0, name.size(), name) == 0;
    }
    if (!replaced) {
      env.push_back(text);
    }
  }
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> env_ptrs;
  for (std::string& e : env) {
    env_ptrs.push_back(e.data());
  }
  // execve needs both arrays to end in a null pointer. The pointers lead into args and env, which
  // must not change from here on.
  env_ptrs.push_back(nullptr);

  pipe_fds out_pipe;
  pipe_fds err_pipe;
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    run_child(arg_ptrs, env_ptrs.data(), program.c_str(),
              options.cwd.empty() ? nullptr : options.cwd.c_str(), options, out_pipe.write_end,
              err_pipe.write_end);
  }
  // While the parent held a write end, the pipe would never report its end and drain would not
  // return.
  pipe_fds::close_fd(out_pipe.write_end);
  pipe_fds::close_fd(err_pipe.write_end);

  run_result result{"", "", -1, 0};
  drain(out_pipe.read_end, err_pipe.read_end, pid, options, result);
  int wait_status = 0;
  rusage usage{};
  // Reaping waits until drain is done, so the pid that drain may signal still belongs to this
  // child.
  while (::wait4(pid, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    }
  }
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    // A child killed by SIGKILL (9) gives 137, the same as one that exits with 137.
    result.status = 128 + WTERMSIG(wait_status);
  }
  return result;
}

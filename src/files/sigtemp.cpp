#include "files/sigtemp.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>

#include "meshmend/fatal.h"

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The state a signal handler needs cannot be handed to it: the armed name
// (null when disarmed) and the dispositions to put back.
std::atomic<char*> armed_name{nullptr};
std::array<struct sigaction, kSignals.size()> former{};
std::array<bool, kSignals.size()> replaced{};

static_assert(std::atomic<char*>::is_always_lock_free, "the handler needs a lock-free pointer");

// Removes the armed file, if any. Whoever takes the name first uses it: a
// signal's handler, the fatal path, or disarming. The name is not freed
// here: the process is ending.
void remove_armed_temp() {
  char* name = armed_name.exchange(nullptr);
  if (name != nullptr) {
    unlink(name);
  }
}

extern "C" void remove_temp_and_reraise(int sig) {
  remove_armed_temp();
  std::signal(sig, SIG_DFL);
  std::raise(sig);  // held until the handler returns, then the default action ends the process
}

sigset_t the_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kSignals) {
    sigaddset(&set, sig);
  }
  return set;
}

}  // namespace

std::unique_ptr<char[]> temp_name_copy(const std::string& path) {
  auto copy = std::make_unique<char[]>(path.size() + 1);
  std::memcpy(copy.get(), path.c_str(), path.size() + 1);
  return copy;
}

void arm_temp_removal(std::unique_ptr<char[]> name) {
  // The cleanup goes first, so that the name is never armed without it.
  set_fatal_cleanup(remove_armed_temp);
  delete[] armed_name.exchange(name.release());
  struct sigaction action {};
  action.sa_handler = remove_temp_and_reraise;
  action.sa_mask = the_signals();
  for (std::size_t k = 0; k < kSignals.size(); ++k) {
    if (replaced[k]) {
      continue;  // armed already
    }
    struct sigaction now {};
    if (sigaction(kSignals[k], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) {
      continue;  // an ignored signal (nohup, a background job) stays ignored
    }
    replaced[k] = sigaction(kSignals[k], &action, &former[k]) == 0;
  }
}

void disarm_temp_removal() {
  for (std::size_t k = 0; k < kSignals.size(); ++k) {
    if (replaced[k]) {
      sigaction(kSignals[k], &former[k], nullptr);
      replaced[k] = false;
    }
  }
  delete[] armed_name.exchange(nullptr);
  set_fatal_cleanup(nullptr);
}

signal_hold::signal_hold() {
  const sigset_t set = the_signals();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

signal_hold::~signal_hold() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

#include "files/sigtemp.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The state a signal handler needs cannot be handed to it: the armed name
// (null when disarmed) and the dispositions to put back.
std::atomic<char*> armed_name{nullptr};
std::array<struct sigaction, kSignals.size()> former{};
std::array<bool, kSignals.size()> replaced{};

static_assert(std::atomic<char*>::is_always_lock_free, "the handler needs a lock-free pointer");

extern "C" void remove_temp_and_reraise(int sig) {
  // Whoever takes the name first uses it: the handler, or disarming.
  char* name = armed_name.exchange(nullptr);
  if (name != nullptr) {
    unlink(name);
  }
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

void arm_temp_removal(const std::string& name) {
  char* copy = new char[name.size() + 1];
  std::memcpy(copy, name.c_str(), name.size() + 1);
  delete[] armed_name.exchange(copy);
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
}

signal_hold::signal_hold() {
  const sigset_t set = the_signals();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

signal_hold::~signal_hold() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

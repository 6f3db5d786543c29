#pragma once
// Removal of the output's temporary file when SIGINT, SIGTERM or SIGHUP ends
// the process while the output is being written.
#include <csignal>
#include <string>

// While armed, each of the three signals removes the file NAME (a copy of the
// name is kept for the handler, which uses only async-signal-safe calls) and
// then ends the process by the same signal with its default action, so the
// shell sees it. A signal the process ignores when arming stays ignored. One
// name at a time: arming again replaces the name.
void arm_temp_removal(const std::string& name);

// Puts back the dispositions found when arming; does nothing when not armed.
void disarm_temp_removal();

// Holds back the three signals in the calling thread while it lives; a signal
// that arrives meanwhile acts once it is gone, under the disposition then set.
class signal_hold {
 public:
  signal_hold();
  ~signal_hold();
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;

 private:
  sigset_t saved_;  // the thread's former signal mask
};

#pragma once
// Removal of the output's temporary file when SIGINT, SIGTERM or SIGHUP ends
// the process while the output is being written.
#include <csignal>
#include <memory>
#include <string>

// While armed, each of the three signals removes the file NAME and then ends
// the process by the same signal with its default action, so the shell sees
// it; a fatal end (fatal_assert, exhausted memory) in any thread removes it too
// before it exits. Both use only async-signal-safe calls on the name. A signal
// the process ignores when arming stays ignored. One name at a time: arming
// again replaces the name.
//
// NAME is a zero-terminated copy of the path made before the file was created
// (so that nothing is allocated between the creation and the arming); the
// guard owns it from then on.
void arm_temp_removal(std::unique_ptr<char[]> name);

// A copy of PATH for arm_temp_removal.
std::unique_ptr<char[]> temp_name_copy(const std::string& path);

// Puts back the dispositions found when arming and takes back the fatal
// cleanup; does nothing when not armed.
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

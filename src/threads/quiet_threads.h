#pragma once
// Held while the library starts threads, which inherit the mask: they never
// take the signals that ask the process to end (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), so those always reach the thread that runs the program. That
// thread may hold them back for a moment (while it creates the output's
// temporary and arms its removal); taken on a worker in that moment, a
// signal's handler would find nothing armed yet and leave the temporary
// behind.
#include <csignal>

class quiet_new_threads {
 public:
  quiet_new_threads();
  ~quiet_new_threads();
  quiet_new_threads(const quiet_new_threads&) = delete;
  quiet_new_threads& operator=(const quiet_new_threads&) = delete;

 private:
  sigset_t saved_;
};

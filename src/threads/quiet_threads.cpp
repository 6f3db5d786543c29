/*
 * Blocks four signals on the constructing thread until the object's destruction.
 */
#include "threads/quiet_threads.h"

#include <pthread.h>

#include <initializer_list>

quiet_new_threads::quiet_new_threads() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

// Restores the whole mask instead of unblocking the four, so signals blocked earlier stay blocked.
quiet_new_threads::~quiet_new_threads() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

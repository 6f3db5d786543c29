#pragma once
// A team of worker threads started once and kept for many jobs: run() hands
// the parts of one job to them and returns when every part is done. A team
// whose threads cannot be started runs the parts on the calling thread.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class worker_team {
 public:
  // WORKERS threads besides the caller's (the caller takes parts too).
  explicit worker_team(std::size_t workers);
  ~worker_team();
  worker_team(const worker_team&) = delete;
  worker_team& operator=(const worker_team&) = delete;

  // Calls PART(k) for every k below PARTS, spread over the team and the caller.
  void run(std::size_t parts, const std::function<void(std::size_t)>& part);

 private:
  void work();
  // Takes and runs parts of the current job until none is left; the lock is held.
  void take_parts(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void(std::size_t)>* part_ = nullptr;
  std::size_t parts_ = 0;
  std::size_t next_ = 0;     // the next part to take
  std::size_t running_ = 0;  // parts taken and not finished
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

#pragma once
// The dots of the welding pass, printed while its scan runs: one "." for every
// step of the scan whose number (1 to n - 1) is a multiple of 100. The scan
// counts its steps in steps(); the dots due are printed at most every tenth of
// a second, and finish() prints the rest, so the bytes never depend on timing.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class scan_progress {
 public:
  // For a scan over POINTS points. With LIVE, a thread of its own prints the
  // dots due every tenth of a second; without, they all come at finish().
  scan_progress(std::size_t points, bool live);
  ~scan_progress();  // stops that thread; the dots not yet printed are not printed
  scan_progress(const scan_progress&) = delete;
  scan_progress& operator=(const scan_progress&) = delete;

  // Starts a stage of TOTAL steps (counted anew from 0), over which the dots
  // not yet printed are shared out.
  void begin_stage(std::size_t total);
  // The steps of the present stage done so far; the scan adds to it, from any thread.
  std::atomic<std::size_t>& steps() { return steps_; }
  // Prints the dots due for the steps counted so far.
  void tick();
  // Stops the thread and prints every dot not yet printed.
  void finish();

  // Scans over fewer points finish within a tenth of a second.
  static constexpr std::size_t kLiveFrom = std::size_t{1} << 16;

 private:
  void print(std::size_t dots);
  void stop();

  std::size_t dots_;  // all dots of the scan
  std::atomic<std::size_t> steps_{0};
  std::mutex mutex_;  // guards the members below and the printing
  std::size_t printed_ = 0;
  std::size_t stage_first_ = 0;  // dots printed when the stage began
  std::size_t stage_total_ = 0;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread ticker_;
};

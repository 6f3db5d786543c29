#pragma once
// Fresh pages made ready ahead of use on a thread of its own: the kernel's
// zeroing of the pages a pool is about to fill runs beside the filling instead
// of in it. Only the page tables change; no byte is written, so what the pages
// hold and when they are filled never depends on this thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

class page_prefaulter {
 public:
  page_prefaulter() = default;
  ~page_prefaulter();  // waits for the pages asked for so far
  page_prefaulter(const page_prefaulter&) = delete;
  page_prefaulter& operator=(const page_prefaulter&) = delete;

  // Makes SIZE bytes at BEGIN (mapped, writable, page-aligned) ready soon;
  // does nothing when no thread can be started.
  void ask(void* begin, std::size_t size);

 private:
  struct range {
    void* begin;
    std::size_t size;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<range> ranges_;
  bool stopping_ = false;
  bool failed_ = false;  // the thread could not be started
  std::thread thread_;
};

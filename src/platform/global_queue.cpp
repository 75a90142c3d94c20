/*
 * Runs jobs on two detached threads fed by one queue. async() creates the pool on first use and
 * appends the job; a free thread takes the oldest one. Jobs start in queue order but may finish in
 * any order.
 */
#include "platform/global_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavix::GlobalQueue {
namespace {

class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) {
      std::thread([this] { run(); }).detach();  // lives for the process
    }
  }
  void add(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        // The predicate covers spurious wake-ups and jobs queued before this thread began to wait.
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so a job can queue more jobs. It must not throw, since an exception
      // leaving a thread ends the process.
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

void async(std::function<void()> job) {
  static Pool* pool = new Pool(2);  // never destroyed: its threads outlive main
  pool->add(std::move(job));
}

}  // namespace tavix::GlobalQueue

#pragma once
// A named serial queue: one thread runs the posted jobs one after another in
// posting order ("vdb.work", "vdb.brief.requests", ...).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavix {

class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();  // runs what is queued, then stops the thread

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  void async(std::function<void()> job);
  // Runs job on the queue and waits for it. Never call from the queue itself.
  void sync(const std::function<void()>& job);
  // Waits until every job posted so far (and any they post) has run.
  void drain();
  // True when called from this queue's thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::string name_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavix

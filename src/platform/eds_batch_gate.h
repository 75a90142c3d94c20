#pragma once
// Paces the calendar client library's reading of a view's batches.
//
// The library reads each batch the calendar service sends for a view into
// events on a thread of its own, and queues them for the thread that reads
// the view. Nothing holds that thread back: a service that sends faster than
// the reader expands events would have a whole crowded window read and
// queued at once. A gate holds the library's thread, before it reads the
// next batch of its view, while `limit` batches wait to be taken.
//
//   auto gate = EdsBatchGate::open(e_cal_client_view_get_object_path(view), 4);
//   ... each objects-added the reader handles: gate->taken();
//   gate->close();  // before the view is stopped or let go

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace tavix {

class EdsBatchGate {
 public:
  // A gate for the view at this object path; null when the library's view
  // signal can't be found (the view is then read unpaced).
  static std::shared_ptr<EdsBatchGate> open(const std::string& viewPath, std::size_t limit);
  ~EdsBatchGate();

  // One batch the library queued was taken by the reader.
  void taken();
  // The read is over: the library's thread is let go and never held again.
  void close();

  // Holds the calling thread (the library's) while `limit` batches wait;
  // called once for each batch before it is read.
  void enter();

  EdsBatchGate(std::string viewPath, std::size_t limit) : viewPath_(std::move(viewPath)), limit_(limit) {}

 private:
  const std::string viewPath_;
  const std::size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

}  // namespace tavix

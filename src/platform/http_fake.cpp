#include "platform/http_fake.h"

#include "platform/main_thread.h"
#include "platform/serial_queue.h"

namespace tavix {

void FakeHttp::send(HttpRequest request, Completion done, SerialQueue* queue) {
  std::function<HttpResponse(const HttpRequest&)> answer;
  {
    std::lock_guard lock(mu_);
    sent_.push_back(request);
    answer = responder;
    if (!answer) {
      waiting_.push_back({std::move(done), queue});
      return;
    }
  }
  deliver({std::move(done), queue}, answer(request));
}

std::vector<HttpRequest> FakeHttp::requests() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<HttpRequest> FakeHttp::requestsTo(const std::string& part) const {
  std::vector<HttpRequest> out;
  for (const auto& r : requests()) {
    if (r.url.find(part) != std::string::npos) out.push_back(r);
  }
  return out;
}

bool FakeHttp::answerNext(HttpResponse response) {
  Waiting next;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) return false;
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  deliver(next, std::move(response));
  return true;
}

bool FakeHttp::answerLatest(HttpResponse response) {
  Waiting last;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) return false;
    last = std::move(waiting_.back());
    waiting_.pop_back();
  }
  deliver(last, std::move(response));
  return true;
}

void FakeHttp::deliver(const Waiting& to, HttpResponse response) {
  auto job = [done = to.done, response = std::move(response)] { done(response); };
  if (to.queue) {
    to.queue->async(std::move(job));
  } else {
    MainThread::post(std::move(job));
  }
}

}  // namespace tavix

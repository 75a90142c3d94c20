#pragma once
// An HTTP client for unit tests: records every request and answers it the
// way the test says, delivering the answer where the real client would (the
// request's queue, else the main thread).

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http.h"

namespace tavix {

class FakeHttp final : public Http {
 public:
  void send(HttpRequest request, Completion done, SerialQueue* queue = nullptr) override;

  // When set, answers every request at once with what it returns; otherwise
  // requests wait for answerNext().
  std::function<HttpResponse(const HttpRequest&)> responder;

  // Every request sent so far, in order.
  std::vector<HttpRequest> requests() const;
  // Those whose address contains `part`.
  std::vector<HttpRequest> requestsTo(const std::string& part) const;
  // Answers the oldest waiting request; false when none waits.
  bool answerNext(HttpResponse response);
  // Answers the newest waiting request; false when none waits.
  bool answerLatest(HttpResponse response);

 private:
  struct Waiting {
    Completion done;
    SerialQueue* queue = nullptr;
  };
  void deliver(const Waiting& to, HttpResponse response);

  mutable std::mutex mu_;
  std::vector<HttpRequest> sent_;
  std::deque<Waiting> waiting_;
};

}  // namespace tavix

#pragma once
// For the sales sources' tests: runs one adapter against a fake or real
// HTTP client and waits for its single completion; builds answers.

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/http.h"
#include "platform/serial_queue.h"
#include "sources/sales/sales_fetch.h"

namespace tavix::testing {

inline HttpResponse answer(int status, const std::string& body, const std::string& type = "application/json") {
  HttpResponse r;
  r.status = status;
  r.body = body;
  r.headers = {{"Content-Type", type}};
  return r;
}

inline HttpResponse answer(const nlohmann::json& body) { return answer(200, body.dump()); }

inline HttpResponse transportFailure(HttpFailure kind, const std::string& sentence = "It broke.") {
  HttpResponse r;
  r.failure = kind;
  r.error = sentence;
  return r;
}

// 2026-03-01 09:30:00 UTC.
inline std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1772357400));
}

class AdapterHarness {
 public:
  explicit AdapterHarness(Http& http) : session_{http, queue_, 10.0, fixedNow} {}

  using Adapter = void (*)(const SalesSession&, bool, const nlohmann::json&, const std::string&, SourceDone);

  // Runs the adapter; counts completions, which must be exactly one.
  SalesOutcome run(Adapter adapter, bool test, const nlohmann::json& cfg, const std::string& key = "k-1") {
    auto promise = std::make_shared<std::promise<SalesOutcome>>();
    auto calls = std::make_shared<int>(0);
    adapter(session_, test, cfg, key, [promise, calls](SalesOutcome o) {
      if ((*calls)++ == 0) promise->set_value(std::move(o));
    });
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return SalesOutcome::fail("(no completion)");
    }
    queue_.drain();
    return *calls == 1 ? future.get() : SalesOutcome::fail("(completed twice)");
  }

  const SalesSession& session() const { return session_; }

 private:
  SerialQueue queue_{"sales.test"};
  SalesSession session_;
};

}  // namespace tavix::testing

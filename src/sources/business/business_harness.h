#pragma once
// For the business sources' tests: runs one source against a fake or real
// HTTP client and waits for its single completion; a local time zone for
// the span of a test.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <string>

#include "platform/serial_queue.h"
#include "sources/business/src_state.h"
#include "sources/sales/adapter_harness.h"
#include "sources/sales/sales_fetch.h"

namespace tavix::testing {

class SourceHarness {
 public:
  explicit SourceHarness(Http& http, std::function<std::chrono::system_clock::time_point()> now = fixedNow)
      : session_{http, queue_, 10.0, std::move(now)} {}

  // Runs the source; its completion must come exactly once.
  SrcOutcome run(const std::function<void(const SalesSession&, SrcDone)>& source) {
    auto promise = std::make_shared<std::promise<SrcOutcome>>();
    auto calls = std::make_shared<int>(0);
    source(session_, [promise, calls](SrcOutcome o) {
      if ((*calls)++ == 0) promise->set_value(std::move(o));
    });
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return SrcOutcome::fail(SrcState::ok, "(no completion)");
    }
    queue_.drain();
    return *calls == 1 ? future.get() : SrcOutcome::fail(SrcState::ok, "(completed twice)");
  }

 private:
  SerialQueue queue_{"business.test"};
  SalesSession session_;
};

// Sets TZ for the life of the object.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string saved_;
};

// A point in time from its UTC text.
inline std::chrono::system_clock::time_point utc(const char* text) {
  std::tm tm{};
  strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace tavix::testing

#pragma once
// A calendar service for unit tests: what it holds is set by the test.

#include <functional>
#include <mutex>

#include "platform/calendar_store.h"

namespace tavix {

class FakeCalendarStore final : public CalendarStore {
 public:
  bool up = true;
  std::vector<CalendarInfo> infos;
  std::vector<CalendarOccurrence> items;
  std::vector<std::string> subscribed;
  int reads = 0;  // occurrence queries so far

  bool available() override { return up; }
  std::vector<CalendarInfo> calendars() override { return up ? infos : std::vector<CalendarInfo>{}; }
  // Runs at the start of every occurrence query (on the reading thread).
  std::function<void()> whileReading;

  // In the order of `items`, in one part: nothing is skipped.
  void readOccurrences(TimePoint from, TimePoint to, const Take& take) override {
    if (whileReading) whileReading();
    std::lock_guard lock(mu_);
    ++reads;
    lastFrom = from;
    lastTo = to;
    for (const auto& o : items) {
      if (up && o.end > from && o.start < to) take(CalendarOccurrence(o));
    }
  }
  std::optional<SubscribeRefusal> refusal;  // what subscribe answers when set
  std::optional<SubscribeRefusal> subscribe(const std::string& link) override {
    if (!up) return SubscribeRefusal{SubscribeRefusal::Why::noService, ""};
    if (refusal) return refusal;
    subscribed.push_back(link);
    return std::nullopt;
  }
  // Reports a change, as the service would (main thread).
  void changed() {
    if (onChange) onChange();
  }

  TimePoint lastFrom{}, lastTo{};

 private:
  std::mutex mu_;
};

}  // namespace tavix

#pragma once
// A calendar service for unit tests: what it holds is set by the test.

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
  std::vector<CalendarOccurrence> occurrences(TimePoint from, TimePoint to) override {
    std::lock_guard lock(mu_);
    ++reads;
    lastFrom = from;
    lastTo = to;
    std::vector<CalendarOccurrence> out;
    for (const auto& o : items) {
      if (up && o.end > from && o.start < to) out.push_back(o);
    }
    return out;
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

#pragma once
// Virtual time for tests: nothing runs until advance() moves the clock, and
// then every timer that falls due runs in time order (ties in creation order),
// including timers added while advancing.

#include <map>
#include <utility>

#include "platform/scheduler.h"

namespace tavix {

class FakeScheduler final : public Scheduler {
 public:
  explicit FakeScheduler(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 56));

  TimePoint now() const override { return now_; }
  TimerId after(double seconds, std::function<void()> fn) override;
  TimerId every(double seconds, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves virtual time forward, running the timers that fall due.
  void advance(double seconds);
  // Sets the wall clock without running timers (a clock change).
  void setNow(TimePoint t) { now_ = t; }
  std::size_t pending() const { return timers_.size(); }

 private:
  struct Timer {
    TimePoint due;
    std::chrono::nanoseconds period{0};
    std::function<void()> fn;
  };
  TimerId add(double seconds, std::function<void()> fn, bool repeat);

  TimePoint now_;
  TimerId next_ = 1;
  std::map<TimerId, Timer> timers_;
};

}  // namespace tavix

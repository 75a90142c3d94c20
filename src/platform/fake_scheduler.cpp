/*
 * Keeps timers in a map by id and runs them only from advance(), which jumps the clock from one
 * due time to the next. One-shot and repeating timers share add(), where a zero period marks a
 * one-shot.
 */
#include "platform/fake_scheduler.h"

#include <cmath>

namespace tavix {
namespace {
std::chrono::nanoseconds toDuration(double seconds) {
  // NaN, infinite and negative delays become zero.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}
}  // namespace

FakeScheduler::FakeScheduler(TimePoint start) : now_(start) {}

Scheduler::TimerId FakeScheduler::add(double seconds, std::function<void()> fn, bool repeat) {
  const auto d = toDuration(seconds);
  const TimerId id = next_++;
  const auto tp = std::chrono::time_point_cast<TimePoint::duration>(now_ + d);
  // The 1000 ns floor keeps every(0) a repeating timer, as a zero period would make it one-shot.
  timers_[id] = Timer{tp, repeat ? std::max(d, std::chrono::nanoseconds(1000)) : std::chrono::nanoseconds(0),
                      std::move(fn)};
  return id;
}

Scheduler::TimerId FakeScheduler::after(double seconds, std::function<void()> fn) {
  return add(seconds, std::move(fn), false);
}

Scheduler::TimerId FakeScheduler::every(double seconds, std::function<void()> fn) {
  return add(seconds, std::move(fn), true);
}

void FakeScheduler::cancel(TimerId id) { timers_.erase(id); }

void FakeScheduler::advance(double seconds) {
  const TimePoint end = std::chrono::time_point_cast<TimePoint::duration>(now_ + toDuration(seconds));
  for (;;) {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // The map iterates in id order, so the strict < lets the older timer win a tie.
      if (it->second.due <= end && (best == timers_.end() || it->second.due < best->second.due)) best = it;
    }
    if (best == timers_.end()) break;
    const TimerId id = best->first;
    // After setNow() a timer may be overdue; the clock then stays where it is rather than going
    // back.
    if (best->second.due > now_) now_ = best->second.due;
    auto fn = best->second.fn;  // the timer may cancel itself while running
    if (best->second.period.count() > 0) {
      // Counted from the old due time, not from now_: advance(3) runs an every(1) timer at 1, 2
      // and 3. This happens before fn() runs, so that a cancel inside it finds the entry.
      best->second.due += std::chrono::duration_cast<TimePoint::duration>(best->second.period);
    } else {
      timers_.erase(id);
    }
    fn();
  }
  now_ = end;
}

}  // namespace tavix

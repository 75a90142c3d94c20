#pragma once
// Time and timers. The real scheduler runs timers on the main GLib context;
// FakeScheduler (fake_scheduler.h) runs them in virtual time for tests.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavix {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual TimePoint now() const = 0;
};

class Scheduler : public Clock {
 public:
  using TimerId = std::uint64_t;

  // Runs fn once, `seconds` from now, on the main thread.
  virtual TimerId after(double seconds, std::function<void()> fn) = 0;
  // Runs fn every `seconds` on the main thread until cancelled. The real
  // scheduler lets timers of whole seconds share their wake-ups, so their
  // first run may come up to a second late.
  virtual TimerId every(double seconds, std::function<void()> fn) = 0;
  // Cancels a timer; unknown or finished ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

// Timers on the default GLib main context.
class GLibScheduler final : public Scheduler {
 public:
  GLibScheduler() = default;
  ~GLibScheduler() override;
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  TimerId after(double seconds, std::function<void()> fn) override;
  TimerId every(double seconds, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  TimerId add(double seconds, std::function<void()> fn, bool repeat);
};

}  // namespace tavix

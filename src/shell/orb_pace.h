#pragma once
// Paces the orb-level call: 60 times a second while the orb has levels to
// send. Once a call finds the orb silent (its silent frame sent), the pace
// stops and waits for wake(), which the orb's first sound calls; a silent
// dashboard then wakes the main loop not at all for the orb. While there is
// no page to send to, it looks again ten times a second.

#include <functional>
#include <memory>

#include "platform/scheduler.h"

namespace tavix {

class OrbPace {
 public:
  static constexpr double frameSeconds = 1.0 / 60.0;
  static constexpr double lookSeconds = 0.1;

  // What one orb-level call did.
  enum class Tick {
    sent,    // sent levels: keep the 60 Hz pace
    silent,  // nothing to send: wait for wake()
    unseen,  // no page to send to: look again shortly
  };

  // tick: one orb-level call. onRest: called (from a tick) when the pace
  // stops to wait for wake().
  OrbPace(Scheduler& scheduler, std::function<Tick()> tick, std::function<void()> onRest = {});
  ~OrbPace();
  OrbPace(const OrbPace&) = delete;
  OrbPace& operator=(const OrbPace&) = delete;

  // Starts at the 60 Hz pace; a second start does nothing.
  void start();
  // The orb has levels: back to the 60 Hz pace, unless already there or
  // never started.
  void wake();
  bool framing() const;
  bool resting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavix

#pragma once
// Paces the orb-level call: 60 times a second while the orb has levels to
// send, and only a look at the levels ten times a second while it has none
// (a silent orb, or no page to send to). The first look that finds sound
// sends it and brings back the 60 Hz pace; the first call that sends
// nothing drops to the slow one. A silent dashboard then wakes the main loop
// 10 times a second for the orb rather than 60, and sends it nothing.

#include <functional>
#include <memory>

#include "platform/scheduler.h"

namespace tavix {

class OrbPace {
 public:
  static constexpr double frameSeconds = 1.0 / 60.0;
  static constexpr double listenSeconds = 0.1;

  // tick: one orb-level call; returns true when it sent levels.
  OrbPace(Scheduler& scheduler, std::function<bool()> tick);
  ~OrbPace();
  OrbPace(const OrbPace&) = delete;
  OrbPace& operator=(const OrbPace&) = delete;

  // Starts at the 60 Hz pace; a second start does nothing.
  void start();
  bool framing() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavix

#pragma once
// PowerEvents for tests: the test fires each event and says whether the
// screens are asleep.

#include "platform/power_events.h"

namespace tavix {

class FakePowerEvents final : public PowerEvents {
 public:
  // Runs the event's handlers. Screen sleep and wake also set
  // displayAsleep, as the real source does; the test may set it directly
  // for a machine that wakes with its screens still dark.
  void emit(Event event);

  bool mainDisplayAsleep() const override { return displayAsleep; }

  bool displayAsleep = false;
};

}  // namespace tavix

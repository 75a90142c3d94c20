/*
 * Sets the sleep state before firing, so handlers that ask for it see the new value.
 */
#include "platform/fake_power_events.h"

namespace tavix {

void FakePowerEvents::emit(Event event) {
  if (event == Event::screensDidSleep) displayAsleep = true;
  if (event == Event::screensDidWake) displayAsleep = false;
  fire(event);
}

}  // namespace tavix

// The orb's tap through sleep, screen sleep and user switches, as the
// shell's observers pass them on.

#include <gtest/gtest.h>

#include "tests/shell_harness.h"

namespace tavix {
namespace {

using E = PowerEvents::Event;
using testing::ShellHarness;

TEST(OrbObservers, TheTapRunsOnlyOnceEveryPauseIsOver) {
  const struct {
    std::vector<E> events;
    bool displayAsleepAtWake;
    bool running;
  } cases[] = {
      {{E::willSleep}, false, false},
      {{E::willSleep, E::screensDidWake}, false, false},  // a screen wake leaves the sleep pause
      {{E::willSleep, E::didWake}, false, true},
      {{E::screensDidSleep, E::willSleep, E::didWake}, true, false},  // the screens still dark
      {{E::screensDidSleep, E::willSleep, E::didWake, E::screensDidWake}, true, true},
      {{E::sessionDidResignActive}, false, false},
      {{E::sessionDidResignActive, E::sessionDidBecomeActive}, false, true},
  };
  for (const auto& c : cases) {
    ShellHarness h(/*withWindow=*/false);
    Settings::setCurrent({{"orbSource", "all"}});
    h.app->applicationDidFinishLaunching();
    h.settle();
    h.app->audio().voiceApps();  // the first check has run
    ASSERT_TRUE(h.tap.isRunning());
    for (E e : c.events) {
      if (e == E::didWake) h.power.displayAsleep = c.displayAsleepAtWake;
      h.power.emit(e);
    }
    h.scheduler.advance(2);
    h.app->audio().voiceApps();
    EXPECT_EQ(h.tap.isRunning(), c.running) << c.events.size() << " events, last " << static_cast<int>(c.events.back());
    h.app->applicationWillTerminate();
  }
}

}  // namespace
}  // namespace tavix

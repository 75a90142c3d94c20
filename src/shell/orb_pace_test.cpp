#include "shell/orb_pace.h"

#include <gtest/gtest.h>

#include "platform/fake_scheduler.h"

namespace tavix {
namespace {

// An orb whose levels are sound or silence; the call sends while there is
// sound, and once more when it falls silent (the silent frame).
struct Orb {
  bool sound = false;
  bool lastSent = false;
  int calls = 0;
  int sent = 0;
  bool tick() {
    ++calls;
    const bool send = sound || lastSent;
    lastSent = sound;
    if (send) ++sent;
    return send;
  }
};

TEST(OrbPace, SilenceIsLookedAtTenTimesASecondAndSoundSixtyTimes) {
  FakeScheduler s;
  Orb orb;
  OrbPace pace(s, [&] { return orb.tick(); });
  pace.start();
  pace.start();  // once only
  s.advance(1);
  EXPECT_FALSE(pace.framing());
  EXPECT_EQ(orb.sent, 0);
  EXPECT_LE(orb.calls, 11);

  // Sound is heard at the next look and sent at 60 Hz from there on.
  orb.calls = 0;
  orb.sound = true;
  s.advance(OrbPace::listenSeconds);
  EXPECT_TRUE(pace.framing());
  EXPECT_GE(orb.sent, 1);
  orb.sent = 0;
  s.advance(1);
  EXPECT_NEAR(orb.sent, 60, 1);

  // Silence: the silent frame goes out, then the slow pace again.
  orb.sound = false;
  orb.sent = 0;
  orb.calls = 0;
  s.advance(1);
  EXPECT_EQ(orb.sent, 1);
  EXPECT_FALSE(pace.framing());
  EXPECT_LE(orb.calls, 12);
}

TEST(OrbPace, EndsItsTimerWithIt) {
  FakeScheduler s;
  {
    OrbPace pace(s, [] { return true; });
    pace.start();
    EXPECT_EQ(s.pending(), 1u);
  }
  EXPECT_EQ(s.pending(), 0u);
}

}  // namespace
}  // namespace tavix

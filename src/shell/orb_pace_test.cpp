#include "shell/orb_pace.h"

#include <gtest/gtest.h>

#include "platform/fake_scheduler.h"

namespace tavix {
namespace {

using Tick = OrbPace::Tick;

// An orb whose levels are sound or silence, on a page that may be missing;
// the call sends while there is sound, and once more when it falls silent
// (the silent frame).
struct Orb {
  bool page = true;
  bool sound = false;
  bool lastSent = false;
  int calls = 0;
  int sent = 0;
  int rests = 0;
  Tick tick() {
    ++calls;
    if (!page) return Tick::unseen;
    const bool send = sound || lastSent;
    lastSent = sound;
    if (!send) return Tick::silent;
    ++sent;
    return Tick::sent;
  }
};

struct Paced {
  FakeScheduler s;
  Orb orb;
  OrbPace pace{s, [this] { return orb.tick(); }, [this] { ++orb.rests; }};
};

TEST(OrbPace, SilenceStopsThePaceUntilSoundWakesIt) {
  Paced p;
  p.pace.wake();  // before start: nothing
  EXPECT_EQ(p.s.pending(), 0u);
  p.pace.start();
  p.pace.start();  // once only
  EXPECT_EQ(p.s.pending(), 1u);
  p.s.advance(1);
  EXPECT_TRUE(p.pace.resting());
  EXPECT_EQ(p.orb.rests, 1);
  EXPECT_EQ(p.s.pending(), 0u) << "a silent orb keeps no timer";
  p.orb.calls = 0;
  p.s.advance(60);
  EXPECT_EQ(p.orb.calls, 0);

  // The first sound wakes it: 60 levels a second from the next frame on.
  p.orb.sound = true;
  p.pace.wake();
  p.pace.wake();  // already framing: the same one timer
  EXPECT_EQ(p.s.pending(), 1u);
  p.s.advance(OrbPace::frameSeconds);
  EXPECT_EQ(p.orb.sent, 1);
  p.s.advance(1);
  EXPECT_NEAR(p.orb.sent, 61, 1);

  // Silence: the silent frame goes out, then the pace rests again.
  p.orb.sound = false;
  p.orb.sent = 0;
  p.s.advance(1);
  EXPECT_EQ(p.orb.sent, 1);
  EXPECT_TRUE(p.pace.resting());
  EXPECT_EQ(p.orb.rests, 2);
  EXPECT_EQ(p.s.pending(), 0u);
}

TEST(OrbPace, WithoutAPageItLooksTenTimesASecond) {
  Paced p;
  p.orb.page = false;
  p.pace.start();
  p.s.advance(1);
  EXPECT_FALSE(p.pace.framing());
  EXPECT_FALSE(p.pace.resting());
  p.orb.calls = 0;
  p.s.advance(1);
  EXPECT_NEAR(p.orb.calls, 10, 1);

  // Sound wakes it even so; with still no page it falls back to looking.
  p.pace.wake();
  p.s.advance(1);
  EXPECT_NEAR(p.orb.calls, 11 + 10, 2);
  EXPECT_FALSE(p.pace.framing());

  // The page comes with sound playing: found at the next look.
  p.orb.page = true;
  p.orb.sound = true;
  p.s.advance(OrbPace::lookSeconds);
  EXPECT_TRUE(p.pace.framing());
  EXPECT_EQ(p.orb.rests, 0);
}

TEST(OrbPace, EndsItsTimerWithIt) {
  FakeScheduler s;
  {
    OrbPace pace(s, [] { return Tick::sent; });
    pace.start();
    EXPECT_EQ(s.pending(), 1u);
  }
  EXPECT_EQ(s.pending(), 0u);
}

}  // namespace
}  // namespace tavix

#include "shell/orb_motion.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using json = nlohmann::json;

TEST(OrbPlace, ReadsThePagesPlaceAndKeepsNumbersInRange) {
  const OrbPlace place = orbPlaceFrom(json::parse(R"({
    "cmd": "orbPlace", "shown": true, "x": 1122.5, "y": 12, "width": 136, "height": 136,
    "colour": [300, -4, 128],
    "tuning": {"attack": 5, "release": 0.1, "glowGain": 9, "shimmerGain": "loud", "rimGain": 0.5}})"));
  EXPECT_TRUE(place.shown);
  EXPECT_DOUBLE_EQ(place.x, 1122.5);
  EXPECT_DOUBLE_EQ(place.width, 136);
  EXPECT_EQ(place.rgb, (std::array<double, 3>{255, 0, 128}));
  EXPECT_DOUBLE_EQ(place.tuning.attack, 1);
  EXPECT_DOUBLE_EQ(place.tuning.release, 0.1);
  EXPECT_DOUBLE_EQ(place.tuning.glowGain, 3);
  EXPECT_DOUBLE_EQ(place.tuning.shimmerGain, OrbTuning{}.shimmerGain);
  EXPECT_DOUBLE_EQ(place.tuning.rimGain, 0.5);
}

TEST(OrbPlace, IsHiddenUnlessShownWithAnArea) {
  const json hidden[] = {
      json::parse(R"({"shown": false, "x": 0, "y": 0, "width": 100, "height": 100})"),
      json::parse(R"({"shown": true, "x": 0, "y": 0, "width": 0, "height": 100})"),
      json::parse(R"({"shown": true, "x": 0, "y": 0, "width": -5, "height": 100})"),
      json::parse(R"({"shown": "yes", "x": 0, "y": 0, "width": 100, "height": 100})"),
      json::parse(R"({"x": 0, "y": 0, "width": 100, "height": 100})"),
      json::parse(R"([1, 2, 3])"),
  };
  for (const auto& message : hidden) EXPECT_FALSE(orbPlaceFrom(message).shown) << message;
  // A colour that is not three numbers leaves the default one.
  EXPECT_EQ(orbPlaceFrom(json::parse(R"({"colour": [1, 2]})")).rgb, OrbPlace{}.rgb);
}

TEST(OrbMotion, RisesQuicklyFallsSlowlyAndSettlesAtExactlyZero) {
  OrbMotion motion;
  EXPECT_TRUE(motion.settled());
  motion.setTarget({1, 0.5f, 2});  // 2 is more than full
  motion.frame();
  // Two steps of attack 0.55: 1 - 0.45^2 of the way up.
  EXPECT_NEAR(motion.shown().size, 1 - 0.45 * 0.45, 1e-6);
  for (int i = 0; i < 30; ++i) motion.frame();
  EXPECT_NEAR(motion.shown().shimmer, 1, 1e-6);
  EXPECT_NEAR(motion.shown().glow, 0.5 * 0.85, 1e-6);  // the glow gain

  motion.setTarget({0, 0, 0});
  motion.frame();
  EXPECT_NEAR(motion.shown().size, 0.86 * 0.86, 1e-3);  // release 0.14 per step
  EXPECT_FALSE(motion.settled());
  int frames = 1;
  while (!motion.settled() && frames < 1000) {
    motion.frame();
    ++frames;
  }
  EXPECT_LT(frames, 40);  // a second and a bit at 30 frames a second
  EXPECT_EQ(motion.shown().size, 0);
}

TEST(OrbMotion, GainsAreCappedAtFull) {
  OrbMotion motion;
  motion.setTuning({1, 1, 3, 3, 0.2});
  motion.setTarget({0.2f, 0.5f, 0.9f});
  motion.frame();
  EXPECT_FLOAT_EQ(motion.shown().size, 0.2f);
  EXPECT_FLOAT_EQ(motion.shown().glow, 1);
  EXPECT_FLOAT_EQ(motion.shown().shimmer, 1);
}

}  // namespace
}  // namespace tavix

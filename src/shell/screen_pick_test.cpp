#include "shell/screen_pick.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(ScreenPick, KeepsTheRatioBetweenItsBoundsAndCentres) {
  struct Case {
    Rect visible;
    double width, height;
  };
  const Case cases[] = {
      {{0, 0, 1512, 945}, 1512, 945},                 // ratio 0.625 fits exactly
      {{0, 0, 2560, 1415}, 1415 / 0.5625, 1415},      // too wide: narrower window
      {{0, 0, 1000, 1000}, 1000, 656},                // too tall: 656.25 rounds down
      {{0, 0, 656, 1000}, 656, 431},                  // 430.5 rounds away from zero
      {{1512, 25, 1512, 945}, 1512, 945},             // a second screen
  };
  for (const auto& c : cases) {
    const Rect r = ScreenPick::centred(c.visible);
    const Rect& v = c.visible;
    EXPECT_NEAR(r.width, c.width, 1e-9) << v.width << "x" << v.height;
    EXPECT_EQ(r.height, c.height) << v.width << "x" << v.height;
    EXPECT_NEAR(r.x + r.width / 2, v.x + v.width / 2, 1e-9);
    EXPECT_NEAR(r.y + r.height / 2, v.y + v.height / 2, 1e-9);
  }
}

}  // namespace
}  // namespace tavix

#include "shell/app_activity.h"

#include <gtest/gtest.h>

#include "platform/fake_scheduler.h"

namespace tavix {
namespace {

TEST(AppActivity, OnlyFocusFromAnotherApplicationCounts) {
  FakeScheduler clock;
  int activations = 0;
  AppActivity app(clock, [&] { ++activations; });

  app.focusChanged(true);  // the first focus after launch
  EXPECT_EQ(activations, 1);

  // One of our dialogs closes: the focus passes back to the dashboard.
  app.focusChanged(false);
  clock.advance(0.05);
  app.focusChanged(true);
  clock.advance(5);
  EXPECT_EQ(activations, 1);

  // A dialog opens over the dashboard: focus moves without a gap.
  app.focusChanged(true);
  EXPECT_EQ(activations, 1);

  // The user works in another application, then comes back.
  app.focusChanged(false);
  clock.advance(AppActivity::kHandOverSeconds + 0.1);
  EXPECT_FALSE(app.active());
  app.focusChanged(false);
  EXPECT_EQ(activations, 1);
  app.focusChanged(true);
  EXPECT_EQ(activations, 2);
  EXPECT_TRUE(app.active());
}

}  // namespace
}  // namespace tavix

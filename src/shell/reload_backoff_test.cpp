#include "shell/reload_backoff.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBackoff, CrashesInARowWaitLongerUntilThePageStaysUp) {
  ReloadBackoff backoff;
  ReloadBackoff::Clock::time_point t{};
  struct Step {
    std::chrono::milliseconds sinceLastCrash;
    std::chrono::milliseconds delay;
  };
  const Step steps[] = {
      {0ms, 250ms},       {1s, 500ms},   {1s, 1000ms},  {2s, 2000ms},  {3s, 4000ms}, {5s, 8000ms},
      {9s, 16000ms},      {17s, 32000ms}, {33s, 60000ms}, {61s, 60000ms},  // crashing on every load: once a minute
      {60s + 60s, 250ms},  // up for a minute after the last reload: back to the start
      {30s, 500ms},
  };
  for (const auto& step : steps) {
    t += step.sinceLastCrash;
    EXPECT_EQ(backoff.afterCrash(t), step.delay) << "at " << t.time_since_epoch().count();
  }
}

}  // namespace
}  // namespace tavix

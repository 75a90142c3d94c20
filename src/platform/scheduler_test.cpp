#include <gtest/gtest.h>

#include "platform/fake_scheduler.h"
#include "platform/main_thread.h"
#include "platform/scheduler.h"

#include <thread>

namespace tavix {
namespace {

TEST(FakeScheduler, RunsTimersInTimeOrderAsTimeAdvances) {
  FakeScheduler s;
  const auto start = s.now();
  std::vector<std::string> ran;
  s.after(3, [&] { ran.push_back("3s"); });
  s.after(1, [&] { ran.push_back("1s"); });
  const auto repeating = s.every(2, [&] { ran.push_back("every2"); });
  const auto cancelled = s.after(1.5, [&] { ran.push_back("never"); });
  s.cancel(cancelled);
  s.advance(0.5);
  EXPECT_TRUE(ran.empty());
  s.advance(4);
  EXPECT_EQ(ran, (std::vector<std::string>{"1s", "every2", "3s", "every2"}));
  s.cancel(repeating);
  s.advance(100);
  EXPECT_EQ(ran.size(), 4u);
  EXPECT_EQ(s.now() - start, std::chrono::milliseconds(104500));
}

TEST(FakeScheduler, TimersAddedWhileRunningFireInTheSameAdvance) {
  FakeScheduler s;
  int fired = 0;
  s.after(1, [&] {
    ++fired;
    s.after(1, [&] { ++fired; });
  });
  s.advance(2);
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(s.pending(), 0u);
}

TEST(GLibScheduler, FiresOnTheMainContext) {
  GLibScheduler s;
  int once = 0, ticks = 0;
  s.after(0.02, [&] { ++once; });
  const auto id = s.every(0.01, [&] { ++ticks; });
  ASSERT_TRUE(MainThread::runUntil([&] { return once == 1 && ticks >= 3; }, std::chrono::seconds(5)));
  s.cancel(id);
  const int seen = ticks;
  // A timer due after the cancelled one's next tick: GLib runs every timer
  // that is due before it, so a tick that still comes has come by then.
  bool later = false;
  s.after(0.05, [&] { later = true; });
  ASSERT_TRUE(MainThread::runUntil([&] { return later; }, std::chrono::seconds(5)));
  EXPECT_EQ(ticks, seen);
  EXPECT_EQ(once, 1);
}

TEST(GLibScheduler, WholeSecondTimersRepeatAndCancel) {
  GLibScheduler s;
  int ticks = 0;
  std::chrono::steady_clock::time_point at[2];
  const auto id = s.every(1, [&] {
    if (ticks < 2) at[ticks] = std::chrono::steady_clock::now();
    ++ticks;
  });
  ASSERT_TRUE(MainThread::runUntil([&] { return ticks == 2; }, std::chrono::seconds(5)));
  // Whole-second timers share one wake-up, so the first tick may come early;
  // from then on they come once a second, on the second: after a tick that a
  // busy machine ran late, the next may come up to a quarter second sooner.
  EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(700));
  s.cancel(id);
  // The next whole-second tick would be due within 1.75 s (GLib rounds it to
  // a second, up to a quarter second sooner); a timer due after that has
  // come only once a tick that still comes has come too.
  bool later = false;
  s.after(2.5, [&] { later = true; });
  ASSERT_TRUE(MainThread::runUntil([&] { return later; }, std::chrono::seconds(10)));
  EXPECT_EQ(ticks, 2);
}

TEST(MainThread, PostRunsLaterInOrder) {
  std::vector<int> order;
  std::thread worker([&] {
    MainThread::post([&] { order.push_back(1); });
    MainThread::post([&] { order.push_back(2); });
  });
  worker.join();
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(MainThread::isCurrent());
  ASSERT_TRUE(MainThread::runUntil([&] { return order.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tavix

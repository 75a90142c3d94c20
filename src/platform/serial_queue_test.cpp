#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavix {
namespace {

TEST(SerialQueue, RunsJobsOneAtATimeInOrder) {
  SerialQueue q("vdb.work");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 100; ++i) {
    q.async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  q.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncWaitsAndDrainCoversJobsPostedByJobs) {
  SerialQueue q("vdb.brief.requests");
  bool onQueue = false;
  q.sync([&] { onQueue = q.isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(q.isCurrent());
  int done = 0;
  q.async([&] { q.async([&] { ++done; }); });
  q.drain();
  EXPECT_EQ(done, 1);
}

TEST(SerialQueue, DestructionRunsWhatIsQueued) {
  int done = 0;
  {
    SerialQueue q("tavix.velk.ax");
    for (int i = 0; i < 10; ++i) q.async([&] { ++done; });
  }
  EXPECT_EQ(done, 10);
}

}  // namespace
}  // namespace tavix

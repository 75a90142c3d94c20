#include "sources/sales/live_stats_timers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/config.h"
#include "platform/fake_scheduler.h"

namespace tavix {
namespace {

using nlohmann::json;

class CountingSales final : public SalesAPI {
 public:
  void handle(const json&, const Reply&) override {}
  void metaRefresh(const json&, const Reply&) override {}
  void emailRefresh(const json&, const Reply&) override {}
  void syncLive(const std::string& reason, const Reply& reply) override {
    reasons.push_back(reason);
    reply("salesResult", {{"reason", reason}});
  }
  std::vector<std::string> reasons;
};

TEST(LiveStatsTimers, SyncAtStartEvery900SecondsAndOnARequestFile) {
  CountingSales sales;
  FakeScheduler scheduler;
  int replies = 0;
  {
    LiveStatsTimers timers(sales, scheduler);
    timers.start([&](const std::string&, const json&) { ++replies; });
    timers.start([&](const std::string&, const json&) { ++replies; });  // once only
    EXPECT_EQ(sales.reasons, (std::vector<std::string>{"launch"}));

    const std::string request = Config::supportDir() + "/tavix-live-refresh.request";
    std::ofstream(request) << "";
    scheduler.advance(5);
    EXPECT_FALSE(std::ifstream(request).good());
    scheduler.advance(890);
    scheduler.advance(5);
    EXPECT_EQ(sales.reasons, (std::vector<std::string>{"launch", "refresh request file", "timer"}));
    EXPECT_EQ(replies, 3);
  }
  EXPECT_EQ(scheduler.pending(), 0u);
}

}  // namespace
}  // namespace tavix

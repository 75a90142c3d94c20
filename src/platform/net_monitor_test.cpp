// GioNetMonitor on the process's real GIO network monitor. The machine's
// network is left alone: the tests announce changes on the monitor itself,
// as GIO does when a route comes or goes.

#include "platform/net_monitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/http_fake.h"

namespace tavix {
namespace {

void announce(bool available) {
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", available ? TRUE : FALSE);
}

TEST(GioNetMonitor, ReadsTheStateAtStartThenFollowsEveryAnnouncement) {
  FakeHttp http;
  GioNetMonitor monitor(http);
  EXPECT_EQ(monitor.isUp(), static_cast<bool>(g_network_monitor_get_network_available(g_network_monitor_get_default())));
  std::vector<bool> seen;
  monitor.onChange([&](bool up) { seen.push_back(up); });
  announce(false);
  EXPECT_FALSE(monitor.isUp());
  EXPECT_FALSE(http.networkUp());  // the HTTP client words a failed lookup by it
  announce(true);
  announce(true);  // reported again, as GIO does when only a route changed
  EXPECT_TRUE(monitor.isUp());
  EXPECT_TRUE(http.networkUp());
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));

  monitor.onChange({});
  announce(false);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_FALSE(monitor.isUp());
}

TEST(GioNetMonitor, AHandlerMayEndItsMonitorAndNothingFollows) {
  FakeHttp http;
  auto monitor = std::make_unique<GioNetMonitor>(http);
  int calls = 0;
  monitor->onChange([&](bool) {
    ++calls;
    monitor.reset();
  });
  announce(true);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(monitor);
  announce(false);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tavix

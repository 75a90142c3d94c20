#pragma once
// The host's own refreshes of the live-stats feed: one at the page's first
// "ready", one every 900 seconds after it, and one whenever the request
// file "tavix-live-refresh.request" shows up in the support folder (checked
// every 5 seconds; the file is deleted first). The shell starts them once.

#include <string>
#include <vector>

#include "platform/scheduler.h"
#include "sources/sales/sales_api.h"

namespace tavix {

class LiveStatsTimers {
 public:
  static constexpr double syncSeconds = 900;
  static constexpr double requestCheckSeconds = 5;
  static constexpr const char* requestFile = "tavix-live-refresh.request";

  LiveStatsTimers(SalesAPI& sales, Scheduler& scheduler);
  ~LiveStatsTimers();
  LiveStatsTimers(const LiveStatsTimers&) = delete;
  LiveStatsTimers& operator=(const LiveStatsTimers&) = delete;

  // The first call syncs at once and starts the timers; later calls do nothing.
  void start(const Reply& reply);
  bool started() const { return !timers_.empty(); }

 private:
  SalesAPI& sales_;
  Scheduler& scheduler_;
  std::vector<Scheduler::TimerId> timers_;
};

}  // namespace tavix

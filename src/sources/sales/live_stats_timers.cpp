#include "sources/sales/live_stats_timers.h"

#include <unistd.h>

#include "core/config.h"

namespace tavix {

LiveStatsTimers::LiveStatsTimers(SalesAPI& sales, Scheduler& scheduler) : sales_(sales), scheduler_(scheduler) {}

LiveStatsTimers::~LiveStatsTimers() {
  for (auto id : timers_) scheduler_.cancel(id);
}

void LiveStatsTimers::start(const Reply& reply) {
  if (started()) return;
  SalesAPI* sales = &sales_;
  sales->syncLive("launch", reply);
  timers_.push_back(scheduler_.every(syncSeconds, [sales, reply] { sales->syncLive("timer", reply); }));
  timers_.push_back(scheduler_.every(requestCheckSeconds, [sales, reply] {
    const std::string request = Config::supportDir() + "/" + requestFile;
    // Deleting it is what takes the request: a file that cannot be deleted
    // would otherwise ask again every 5 seconds.
    if (::unlink(request.c_str()) != 0) return;
    sales->syncLive("refresh request file", reply);
  }));
}

}  // namespace tavix

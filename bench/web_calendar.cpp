// A web calendar for bench/host_memory/calendar.sh: serves EVENTS events
// (default 100,000, spread over the calendar feed's window, or all at one
// instant with SHAPE stacked) over loopback
// HTTPS and subscribes the calendar service of tests/services.sh to it the
// way the program does, trusting the server's certificate as a user who
// accepts it in a calendar app would. Any web calendar an earlier run left
// is removed first. Prints "subscribed" once the service has read it (or
// why not), then serves until its standard input closes.
//   build/bench/web_calendar [EVENTS [spread|stacked]] </pipe

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/big_calendar.h"
#include "platform/eds_calendar_store.h"
#include "platform/main_thread.h"
#include "tests/calendar_seed.h"
#include "tests/https_server.h"

int main(int argc, char** argv) {
  using namespace tavix;
  const int events = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const std::string shapeName = argc > 2 ? argv[2] : "spread";
  if (events <= 0 || (shapeName != "spread" && shapeName != "stacked") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "usage: web_calendar [EVENTS [spread|stacked]] (under tests/services.sh)\n");
    return 2;
  }
  MainThread::adoptCurrentThread();
  const std::string ics =
      bench::bigCalendar(events, shapeName == "stacked" ? bench::CalendarShape::stacked : bench::CalendarShape::spread);
  testing::HttpsServer server({"localhost"});
  bench::serveCalendar(server, ics);
  testing::CalendarSeed::removeSubscriptions();
  EdsCalendarStore store({.trustedCertificate = server.certificate()});
  const auto refused = store.subscribe("webcal://127.0.0.1:" + std::to_string(server.port()) +
                                       "/feeds/Harbour%20shifts.ics");
  if (refused) {
    std::printf("refused: %s\n", refused->detail.c_str());
    return 1;
  }
  std::printf("subscribed: %d events, %zu bytes\n", events, ics.size());
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

#pragma once
// A web calendar's text of many events, spread evenly over the calendar
// feed's window around now (the events of tests/calendar_seed.h's
// crowdEvent), and a loopback server's answer of it.

#include <chrono>
#include <string>

#include "integrations/calendar_feed.h"
#include "tests/calendar_seed.h"
#include "tests/https_server.h"

namespace tavix::bench {

inline std::string bigCalendar(int events) {
  const auto [from, to] = CalendarFeed::window(std::chrono::system_clock::now());
  const auto step = (to - from) / events;
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tavix bench//EN\r\n";
  for (int i = 0; i < events; ++i) ics += testing::crowdEvent(i, from + step * i);
  return ics + "END:VCALENDAR\r\n";
}

// Every request to the server gets the calendar.
inline void serveCalendar(testing::HttpsServer& server, const std::string& ics) {
  server.setHandler([&ics](const testing::HttpsServer::Request&) {
    testing::HttpsServer::Reply reply;
    reply.contentType = "text/calendar";
    reply.body = ics;
    return reply;
  });
}

}  // namespace tavix::bench

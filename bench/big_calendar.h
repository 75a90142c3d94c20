#pragma once
// A web calendar's text of many events (those of tests/calendar_seed.h's
// crowdEvent) in the calendar feed's window around now: spread evenly over
// it, or stacked, all starting at one instant a day into it (a feed
// exported with one time for all); and a loopback server's answer of it.

#include <chrono>
#include <string>

#include "integrations/calendar_feed.h"
#include "tests/calendar_seed.h"
#include "tests/https_server.h"

namespace tavix::bench {

enum class CalendarShape { spread, stacked };

inline std::string bigCalendar(int events, CalendarShape shape = CalendarShape::spread) {
  auto [from, to] = CalendarFeed::window(std::chrono::system_clock::now());
  if (shape == CalendarShape::stacked) from += std::chrono::hours(24);
  const auto step = shape == CalendarShape::stacked ? decltype(to - from){} : (to - from) / events;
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

// Reading one event occurrence from iCalendar text.

#include "platform/ical_event.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tavix {
namespace {

std::string iso8601(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

std::string vevent(const std::string& lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:ev-1@example.com\r\n"
         "DTSTAMP:20260301T080000Z\r\n" +
         lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(IcalEvent, ReadsTimesAttendanceAndTexts) {
  struct Case {
    const char* what;
    std::string lines;
    std::string start, end;
    bool allDay, declined, repeats;
  };
  const Case cases[] = {
      {"zoned times", "DTSTART;TZID=Europe/London:20260701T093000\r\nDTEND;TZID=Europe/London:20260701T100000\r\n",
       "2026-07-01T08:30:00Z", "2026-07-01T09:00:00Z", false, false, false},
      {"floating times read in the local zone", "DTSTART:20260701T093000\r\nDURATION:PT45M\r\n",
       "2026-07-01T08:30:00Z", "2026-07-01T09:15:00Z", false, false, false},
      {"all day, local midnight", "DTSTART;VALUE=DATE:20260105\r\nDTEND;VALUE=DATE:20260106\r\n",
       "2026-01-05T00:00:00Z", "2026-01-06T00:00:00Z", true, false, false},
      {"declined by me (first matching attendee decides)",
       "DTSTART:20260701T090000Z\r\nDTEND:20260701T100000Z\r\n"
       "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@example.com\r\n"
       "ATTENDEE;PARTSTAT=DECLINED:MAILTO:Me@Example.com\r\n"
       "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n",
       "2026-07-01T09:00:00Z", "2026-07-01T10:00:00Z", false, true, false},
      {"declined by someone else", "DTSTART:20260701T090000Z\r\nATTENDEE;PARTSTAT=DECLINED:mailto:x@example.com\r\n",
       "2026-07-01T09:00:00Z", "2026-07-01T09:00:00Z", false, false, false},
      {"recurring", "DTSTART:20260701T090000Z\r\nDTEND:20260701T093000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
       "2026-07-01T09:00:00Z", "2026-07-01T09:30:00Z", false, false, true},
  };
  for (const auto& c : cases) {
    const auto o = IcalEvent::fromText(vevent(c.lines), "Europe/London", "cal-1", {"me@example.com"});
    ASSERT_TRUE(o) << c.what;
    EXPECT_EQ(iso8601(o->start), c.start) << c.what;
    EXPECT_EQ(iso8601(o->end), c.end) << c.what;
    EXPECT_EQ(o->allDay, c.allDay) << c.what;
    EXPECT_EQ(o->declined, c.declined) << c.what;
    EXPECT_EQ(o->repeats, c.repeats) << c.what;
    EXPECT_EQ(o->uid, "ev-1@example.com");
    EXPECT_EQ(o->eventId, "cal-1:ev-1@example.com");
    EXPECT_EQ(o->calendarId, "cal-1");
  }

  const auto full = IcalEvent::fromText(vevent("DTSTART:20260701T090000Z\r\nSUMMARY:Stand-up\r\n"
                                               "LOCATION:Room 4\r\nDESCRIPTION:Join https://zoom.us/j/1\r\n"
                                               "URL:https://intranet.example/standup\r\n"),
                                        "", "c", {});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->title, "Stand-up");
  EXPECT_EQ(full->location, "Room 4");
  EXPECT_EQ(full->notes, "Join https://zoom.us/j/1");
  EXPECT_EQ(full->url, "https://intranet.example/standup");

  EXPECT_FALSE(IcalEvent::fromText("not a calendar", "", "c", {}));
  EXPECT_FALSE(IcalEvent::fromText(vevent("SUMMARY:no start\r\n"), "", "c", {}));
}

}  // namespace
}  // namespace tavix

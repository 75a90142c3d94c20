#pragma once
// A calendar of the real calendar service (tests/services.sh), made for one
// test and removed with it, with events added through the service's client
// library.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tavix::testing {

// A time as a calendar's text writes it in UTC: "20260101T080000Z".
std::string icalTime(std::chrono::system_clock::time_point t);
// Event n of a crowded calendar (UID "crowd-n"), half an hour long from
// start, with a title, a place and notes.
std::string crowdEvent(int n, std::chrono::system_clock::time_point start);

class CalendarSeed {
 public:
  // A local calendar with this name and colour ("#rrggbb").
  explicit CalendarSeed(const std::string& name, const std::string& color = "#62a0ea");
  ~CalendarSeed();

  CalendarSeed(const CalendarSeed&) = delete;
  CalendarSeed& operator=(const CalendarSeed&) = delete;

  bool ok() const;
  const std::string& id() const;
  // Adds a VEVENT (its text, without the VCALENDAR around it); false on failure.
  bool add(const std::string& vevent);
  // Adds many VEVENTs, a few thousand to each call of the service; false on failure.
  bool add(const std::vector<std::string>& vevents);

  // Removes every calendar that follows a web address (subscriptions left by a test).
  static void removeSubscriptions();
  // Has the service read every web calendar again now.
  static void refreshSubscriptions();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix::testing

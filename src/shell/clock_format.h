#pragma once
// The clock's texts: the time and day period in the user's locale, and the
// day line in a fixed British form.
//
// The user's locale is the process's time locale (LC_ALL, else LC_TIME, else
// LANG); the time zone is the system's. Tests name both.

#include <chrono>
#include <string>

namespace tavix::ClockFormat {

using TimePoint = std::chrono::system_clock::time_point;

struct Parts {
  std::string time;  // "2:05" or "14:05"
  std::string ampm;  // "PM", or empty with a 24-hour clock
};

// The ICU locale id of the user's time locale ("de_DE"; "en_US_POSIX" for
// the C locale).
std::string userLocale();

// True when the locale's preferred hour pattern carries a day period.
bool uses12h();
bool uses12h(const std::string& locale);

// The time and the day period at t. An empty zone means the system's.
Parts parts(TimePoint t);
Parts parts(TimePoint t, const std::string& locale, const std::string& zone);

// "FRI 05 JUN 2026": the date at t in English, upper-cased.
std::string dayLine(TimePoint t);
std::string dayLine(TimePoint t, const std::string& zone);

}  // namespace tavix::ClockFormat

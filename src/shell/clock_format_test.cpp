/*
 * Checks the clock's texts against fixed UTC instants, with locale and zone named so that the
 * machine's own settings do not matter. The tests of the user's locale instead change the
 * environment variables through a guard that restores them when it goes out of scope.
 */
#include "shell/clock_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace tavix {
namespace {

using namespace std::chrono;

// Builds the instant from a calendar day and a time of day, without any local zone.
ClockFormat::TimePoint utc(year_month_day day, hours h, minutes m) { return sys_days{day} + h + m; }

// Half past midnight must read 12:30 AM, not 0:30. The 24-hour form pads the hour, as in 09:07,
// while the 12-hour form does not.
TEST(ClockFormat, TimeAndDayPeriodFollowTheLocalesHourCycle) {
  struct Case {
    const char* locale;
    const char* zone;
    hours h;
    minutes m;
    const char* time;
    const char* ampm;
  };
  const Case cases[] = {
      {"en_US", "UTC", 14h, 5min, "2:05", "PM"},
      {"en_US", "UTC", 9h, 7min, "9:07", "AM"},
      {"en_US", "UTC", 0h, 30min, "12:30", "AM"},
      {"en_GB", "UTC", 14h, 5min, "14:05", ""},
      {"de_DE", "UTC", 9h, 7min, "09:07", ""},
      // Canadian English writes "p.m.": the dots go.
      {"en_CA", "UTC", 14h, 5min, "2:05", "PM"},
      // The zone decides the hour: 12:05 UTC is 14:05 in Berlin in June.
      {"de_DE", "Europe/Berlin", 12h, 5min, "14:05", ""},
      {"en_US", "America/New_York", 18h, 5min, "2:05", "PM"},
  };
  for (const auto& c : cases) {
    const auto p = ClockFormat::parts(utc(2026y / June / 5, c.h, c.m), c.locale, c.zone);
    EXPECT_EQ(p.time, c.time) << c.locale << " " << c.zone;
    EXPECT_EQ(p.ampm, c.ampm) << c.locale << " " << c.zone;
  }
  EXPECT_TRUE(ClockFormat::uses12h("en_US"));
  EXPECT_TRUE(ClockFormat::uses12h("ko_KR"));
  EXPECT_FALSE(ClockFormat::uses12h("en_GB"));
  EXPECT_FALSE(ClockFormat::uses12h("de_DE"));
}

TEST(ClockFormat, DayLineIsBritishUpperCaseInTheGivenZone) {
  EXPECT_EQ(ClockFormat::dayLine(utc(2026y / June / 5, 12h, 0min), "UTC"), "FRI 05 JUN 2026");
  EXPECT_EQ(ClockFormat::dayLine(utc(2026y / January / 1, 9h, 0min), "UTC"), "THU 01 JAN 2026");
  // Already the next day in Tokyo.
  EXPECT_EQ(ClockFormat::dayLine(utc(2026y / June / 5, 23h, 30min), "Asia/Tokyo"), "SAT 06 JUN 2026");
}

// Sets or clears environment variables for one test and puts them back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first change saves the old value. The last test sets LC_ALL twice, and saving again
    // would restore en_GB.UTF-8 instead of what was there before.
    if (!saved_.contains(name)) {
      const char* old = getenv(name);
      // An absent variable is kept apart from an empty one, so that the destructor can remove it
      // again.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// LC_ALL wins over LC_TIME, and that over LANG.
TEST(ClockFormat, UserLocaleComesFromTheTimeLocaleOfTheEnvironment) {
  // The test program never calls setlocale, so the C library's time locale
  // is "C" and the environment decides.
  struct Case {
    // Null removes the variable and "" sets it empty; both must make the lookup go on to the next
    // one. "C.UTF-8" is cut to "C" at the dot, which gives en_US_POSIX.
    const char* lcAll;
    const char* lcTime;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8@euro", "en_US.UTF-8", "fr_FR.UTF-8", "de_DE"},
      {nullptr, "en_GB.UTF-8", "fr_FR.UTF-8", "en_GB"},
      {"", "", "sv_SE", "sv_SE"},
      {nullptr, nullptr, "C.UTF-8", "en_US_POSIX"},
      {nullptr, nullptr, nullptr, "en_US_POSIX"},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each case is undone before the next begins.
    EnvGuard env;
    env.set("LC_ALL", c.lcAll);
    env.set("LC_TIME", c.lcTime);
    env.set("LANG", c.lang);
    EXPECT_EQ(ClockFormat::userLocale(), c.expected) << c.expected;
  }
  EnvGuard env;
  // LC_ALL is looked at first, so the other two variables need no clearing.
  env.set("LC_ALL", "en_GB.UTF-8");
  EXPECT_FALSE(ClockFormat::uses12h());
  env.set("LC_ALL", "en_US.UTF-8");
  EXPECT_TRUE(ClockFormat::uses12h());
}

}  // namespace
}  // namespace tavix

// The calendar feed's read of a crowded calendar of the real calendar
// service (tests/services.sh), in a child process whose peak memory is
// measured. A program of its own: the child must be the first in its
// process to speak to the session bus.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/iso_time.h"
#include "integrations/calendar_feed.h"
#include "platform/eds_calendar_store.h"
#include "platform/memory.h"
#include "tests/calendar_seed.h"
#include "tests/child_peak.h"

namespace tavix {
namespace {

using namespace std::chrono;

constexpr int kEvents = 20'000;

// Many more events in the window than the page gets, each with some text:
// the feed reads them in batches and holds the earliest it keeps, never
// the window whole, however the events lie in time. Spread
// over twelve days, or all at one instant, which no part of the window
// splits. Measured: a peak of 26 MiB (spread) and 28 MiB (stacked); with
// the client library reading the service's batches ahead of the feed
// unheld, stacked takes 80-86 MiB, and read whole the window takes 159 MiB.
struct Shape {
  const char* name;
  seconds step;  // between one event's start and the next's
  double limitMiB;  // well above what it takes, well under the whole window
};

class CalendarFeedMemory : public ::testing::TestWithParam<Shape> {};

TEST_P(CalendarFeedMemory, ACrowdedWindowIsNeverHeldWhole) {
  const Shape shape = GetParam();
  const testing::ChildPeak peak = testing::runInChild([&] {
    testing::CalendarSeed seed("Crowded");
    if (!seed.ok()) return false;
    // From a day after the window's start: inside it should the window move
    // on by a day during the test.
    const auto first = CalendarFeed::window(system_clock::now()).first + 24h;
    {
      std::vector<std::string> events;
      for (int i = 0; i < kEvents; ++i) events.push_back(testing::crowdEvent(i, first + shape.step * i));
      if (!seed.add(events)) return false;
    }
    Memory::giveBack();
    testing::resetPeak();
    EdsCalendarStore store;
    CalendarFeed feed(&store);
    const auto events = feed.events();
    if (events.size() != CalendarFeed::maxEvents) return false;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i]["start"] != iso8601(first + shape.step * i)) return false;
    }
    return true;
  });
  ASSERT_TRUE(peak.ok) << peak.error;
  EXPECT_LT(peak.mib, testing::peakLimit(shape.limitMiB)) << "the calendar's window was held whole";
}

INSTANTIATE_TEST_SUITE_P(Shapes, CalendarFeedMemory,
                         ::testing::Values(Shape{"spread", duration_cast<seconds>(12 * 24h) / kEvents, 80},
                                           Shape{"stacked", 0s, 50}),
                         [](const ::testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

}  // namespace
}  // namespace tavix

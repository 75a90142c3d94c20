// Cost of the "calendar" page message with 2,000 event occurrences in the
// window: records built, sorted and written as the page receives them.
//   build/bench/calendar_message_bench

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "integrations/calendar_feed.h"

namespace {

using namespace std::chrono;
using tavix::CalendarFeed;
using tavix::CalendarInfo;
using tavix::CalendarOccurrence;

std::vector<CalendarOccurrence> occurrences(int n) {
  std::vector<CalendarOccurrence> out;
  const auto base = floor<days>(system_clock::now()) - days(7);
  for (int i = 0; i < n; ++i) {
    CalendarOccurrence o;
    o.uid = "event-" + std::to_string(i % 400) + "@calendar.example.com";
    o.eventId = "source-" + std::to_string(i % 12) + ":" + o.uid;
    o.calendarId = "source-" + std::to_string(i % 12);
    o.title = "Meeting number " + std::to_string(i);
    // spread over the 22 days, out of order, as several calendars give them
    o.start = base + minutes((i * 7919) % (22 * 24 * 60));
    o.end = o.start + minutes(45);
    o.allDay = i % 50 == 0;
    o.repeats = i % 3 == 0;
    o.declined = i % 17 == 0;
    o.location = i % 2 ? "Room " + std::to_string(i % 30) : "";
    o.url = i % 4 == 0 ? "https://intranet.example.com/events/" + std::to_string(i) : "";
    o.notes = "Agenda: review the numbers, plan the week, questions.\nDial-in details below.\n" +
              std::string(i % 5 == 0 ? "Join: https://us02web.zoom.us/j/8123456789?pwd=abcdef\n" : "") +
              "Please be on time.";
    out.push_back(std::move(o));
  }
  return out;
}

void BM_CalendarMessage(benchmark::State& state) {
  const auto items = occurrences(static_cast<int>(state.range(0)));
  std::vector<CalendarInfo> calendars;
  for (int i = 0; i < 12; ++i) {
    calendars.push_back({"source-" + std::to_string(i), "Calendar " + std::to_string(i), "Account " + std::to_string(i % 3),
                         "#62a0ea", CalendarInfo::Kind::calendar});
  }
  for (auto _ : state) {
    const nlohmann::json body = {{"status", "granted"},
                                 {"calendars", CalendarFeed::calendarList(calendars)},
                                 {"events", CalendarFeed::eventList(items)}};
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_CalendarMessage)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

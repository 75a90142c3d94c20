#pragma once
// The user's calendars and their events, as the desktop's calendar service
// keeps them. EdsCalendarStore (eds_calendar_store.h) reads Evolution Data
// Server; FakeCalendarStore (fake_calendar_store.h) serves unit tests.
//
// Reads may block on the service: call them off the main thread, always
// from the same one. onChange runs on the main thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix {

struct CalendarInfo {
  std::string id;
  std::string title;
  std::string account;  // the account (or collection) holding it
  std::string color;    // as the service keeps it; "" when none
  enum class Kind { calendar, birthday, subscribed } kind = Kind::calendar;
  // Why the service can't read it, in the service's words; "" when it can.
  std::string problem;
};

// One occurrence of an event: a recurring event gives one per instance.
struct CalendarOccurrence {
  std::string uid;       // the event's iCalendar UID; "" when none
  std::string eventId;   // the service's own id of the event; "" when none
  std::string calendarId;
  std::string title;     // "" when it has none
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  bool allDay = false;
  bool declined = false;  // the user's own attendance was declined
  bool repeats = false;
  std::string location;
  std::string url;
  std::string notes;
};

// Why a web calendar was not added: the kind of failure, worded for the
// user by the caller, and the service's own words for the log ("" when
// there are none).
struct SubscribeRefusal {
  enum class Why {
    noService,      // no calendar service answers
    notALink,       // the link makes no web address
    unreachable,    // its server can't be reached (a wrong name, offline, refused)
    notFound,       // the server has no calendar there
    needsPassword,  // the server asks for a password
    untrusted,      // no trusted secure connection to the server
    unreadable,     // the service couldn't read or open it
    refused,        // the service wouldn't make the calendar
  } why = Why::unreadable;
  std::string detail;
};

class CalendarStore {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~CalendarStore() = default;

  // Given each occurrence read; answers the start from which it wants no
  // more occurrences (none: it wants them all).
  using Take = std::function<std::optional<TimePoint>(CalendarOccurrence&& occurrence)>;

  // True when the calendar service answers.
  virtual bool available() = 0;
  virtual std::vector<CalendarInfo> calendars() = 0;
  // Every occurrence that overlaps [from, to), recurring events expanded,
  // handed to `take` one at a time. A store may read the window in parts,
  // earliest first (the occurrences within a part in any order), and skips
  // the parts that begin where `take` wants no more.
  virtual void readOccurrences(TimePoint from, TimePoint to, const Take& take) = 0;
  // All of them at once.
  std::vector<CalendarOccurrence> occurrences(TimePoint from, TimePoint to) {
    std::vector<CalendarOccurrence> out;
    readOccurrences(from, to, [&](CalendarOccurrence&& o) -> std::optional<TimePoint> {
      out.push_back(std::move(o));
      return std::nullopt;
    });
    return out;
  }
  // Adds a calendar that follows an internet calendar (webcal://, http(s)://)
  // once the service has read it. None when added (or already there); else
  // why not.
  virtual std::optional<SubscribeRefusal> subscribe(const std::string& link) = 0;
  // Called on the main thread when calendars or events change; set once,
  // before the first read.
  std::function<void()> onChange;
};

}  // namespace tavix

#pragma once
// The calendar panel's source: the user's calendars and the events of a
// three-week window from the desktop's calendar service, and the panel's
// actions (subscribing, opening an event, a day or the calendar app, the
// online-accounts settings).
//
// Reads go through a CalendarStore on the feed's own queue, so a slow
// calendar service never holds up the window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/calendar_store.h"

namespace tavix {

class Scheduler;
class SerialQueue;

class CalendarFeed {
 public:
  static constexpr const char* notACalendarLink =
      "That doesn't look like a calendar link. It should start with https:// or webcal://.";

  using TimePoint = std::chrono::system_clock::time_point;

  // Changes reported by the store within this many seconds make one onChange.
  static constexpr double changeSettleSeconds = 0.5;
  // The most events one snapshot carries: the earliest of the window.
  static constexpr std::size_t maxEvents = 2000;

  // No store: no calendar service (status "denied"). The scheduler settles
  // bursts of changes; none: each change is passed on at once.
  explicit CalendarFeed(CalendarStore* store = nullptr, Scheduler* scheduler = nullptr);
  ~CalendarFeed();

  CalendarFeed(const CalendarFeed&) = delete;
  CalendarFeed& operator=(const CalendarFeed&) = delete;

  std::function<void()> onChange;  // called on the main thread

  // "granted" while the calendar service answers, else "denied". Blocking:
  // these three run on the feed's queue (see snapshot).
  std::string status() const;
  nlohmann::json calendars() const;
  nlohmann::json events() const;
  // {"status", "calendars", "events"}, built on the feed's queue and handed
  // to done on the main thread. Calls made while a snapshot waits to begin
  // are answered by it: however often the calendars change, at most one
  // snapshot waits behind the one being made.
  void snapshot(std::function<void(nlohmann::json)> done);

  // Looks for the calendar service again, then calls completion (main thread).
  void connect(const std::function<void(const std::string& state)>& completion);
  // Adds a calendar following the link (see subscriptionLink) once the
  // calendar service has read it; done runs on the main thread with "" when
  // added, else the sentence that says why not (refusalSentence).
  void subscribe(const std::string& webcal, std::function<void(const std::string& refusal)> done);

  // Each opens the desktop's app; false when there is none to open.
  static bool openInternetAccounts();
  static bool openCalendarApp();
  static void openEvent(const std::optional<std::string>& link, const std::optional<std::string>& eid, bool repeats,
                        const std::optional<std::string>& start);
  static void openCalendarAt(std::optional<TimePoint> at);

  // ---- the pure rules ----
  // The first meeting join link among the texts, in order: an https address
  // whose host is a meeting service's domain or under it.
  static std::optional<std::string> joinLink(const std::vector<std::optional<std::string>>& texts);
  // The link as a webcal:// address ("https://" and "http://" replaced);
  // none for any other scheme.
  static std::optional<std::string> subscriptionLink(const std::string& text);
  // Why a subscription to the link failed, as one sentence for the user.
  static std::string refusalSentence(const SubscribeRefusal& refusal, const std::string& webcal);
  // From the start of the day 7 days before now's day to the start of the
  // day 15 days after it, in the local time zone.
  static std::pair<TimePoint, TimePoint> window(TimePoint now);
  static nlohmann::json calendarRecord(const CalendarInfo& info);
  static nlohmann::json eventRecord(const CalendarOccurrence& occurrence);
  // The calendars sorted by account, then title; events by start, at most
  // maxEvents of them, the earliest (a cut is logged).
  static nlohmann::json calendarList(const std::vector<CalendarInfo>& infos);
  static nlohmann::json eventList(const std::vector<CalendarOccurrence>& occurrences);
  // "#rrggbb" (lower case) from "#rgb", "#rrggbb" or "#rrggbbaa"; else the default colour.
  static std::string colorText(const std::string& color);

 private:
  void storeChanged();

  CalendarStore* store_;
  Scheduler* scheduler_;
  std::uint64_t settleTimer_ = 0;
  bool settling_ = false;
  std::mutex waitingMu_;
  std::vector<std::function<void(nlohmann::json)>> waiting_;  // answered by the next snapshot
  bool snapshotQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tavix

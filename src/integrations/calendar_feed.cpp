#include "integrations/calendar_feed.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <random>

#include "core/iso_time.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/desktop_apps.h"
#include "platform/http.h"
#include "platform/main_thread.h"
#include "platform/memory.h"
#include "platform/scheduler.h"
#include "platform/serial_queue.h"

namespace tavix {

using nlohmann::json;

namespace {

constexpr const char* kDefaultColor = "#3fd2ff";
constexpr const char* kCalendarType = "text/calendar";

// Meeting services whose addresses are join links.
constexpr std::string_view kMeetingDomains[] = {"meet.google.com", "zoom.us",     "teams.microsoft.com",
                                                "teams.live.com",  "webex.com",   "whereby.com"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

bool meetingHost(const std::string& host) {
  for (std::string_view domain : kMeetingDomains) {
    if (host == domain) return true;
    if (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
        host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool endsLink(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>' || c == '"'; }

std::string uuid() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const auto a = rng(), b = rng();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

bool isWebLink(const std::string& url) {
  const auto parsed = HttpRules::parse(url);
  // Schemes compare without case, as everywhere.
  return parsed && (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://"));
}

std::string twoDigits(int v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// The earliest occurrences by start (whole seconds, as the records write
// it), the first taken winning among equal starts: what sorting them all
// stably and cutting the list at `limit` keeps, without holding the rest.
class Earliest {
 public:
  using TimePoint = CalendarStore::TimePoint;

  explicit Earliest(std::size_t limit) : limit_(limit) {}

  // Keeps the occurrence if it is among the earliest so far; answers the
  // start from which no more are wanted, once `limit` are kept.
  std::optional<TimePoint> take(CalendarOccurrence&& o) {
    Entry entry{std::chrono::floor<std::chrono::seconds>(o.start), taken_++, std::move(o)};
    if (kept_.size() < limit_) {
      kept_.push_back(std::move(entry));
      std::push_heap(kept_.begin(), kept_.end(), before);
    } else if (limit_ > 0 && before(entry, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), before);
      kept_.back() = std::move(entry);
      std::push_heap(kept_.begin(), kept_.end(), before);
    }
    if (kept_.size() < limit_) return std::nullopt;
    return limit_ > 0 ? kept_.front().start : TimePoint::min();
  }

  // The kept ones in order, as the page's records; a cut list is logged.
  json records() {
    std::sort(kept_.begin(), kept_.end(), before);
    if (taken_ > limit_) {
      log("calendar: at least " + std::to_string(taken_) + " events in the window; the page gets the first " +
          std::to_string(limit_));
    }
    json out = json::array();
    for (const auto& e : kept_) out.push_back(CalendarFeed::eventRecord(e.occurrence));
    return out;
  }

  std::size_t taken() const { return taken_; }

 private:
  struct Entry {
    TimePoint start;  // whole seconds
    std::size_t order;
    CalendarOccurrence occurrence;
  };
  // The heap's top is the latest kept.
  static bool before(const Entry& a, const Entry& b) {
    return a.start != b.start ? a.start < b.start : a.order < b.order;
  }

  std::size_t limit_;
  std::size_t taken_ = 0;
  std::vector<Entry> kept_;
};

// The desktop's online-accounts settings, by desktop id and the arguments
// that open them.
struct SettingsPanel {
  const char* desktopId;
  std::vector<std::string> args;
};

}  // namespace

CalendarFeed::CalendarFeed(CalendarStore* store, Scheduler* scheduler)
    : store_(store), scheduler_(scheduler), queue_(std::make_unique<SerialQueue>("tavix.calendar")) {
  if (store_) {
    store_->onChange = [this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) storeChanged();
    };
  }
}

CalendarFeed::~CalendarFeed() {
  alive_.reset();
  if (scheduler_ && settling_) scheduler_->cancel(settleTimer_);
  queue_.reset();  // finishes what is queued while the store still exists
  if (store_) store_->onChange = nullptr;
}

void CalendarFeed::storeChanged() {
  if (!scheduler_) {
    if (onChange) onChange();
    return;
  }
  if (settling_) return;  // the pending call covers this change too
  settling_ = true;
  settleTimer_ = scheduler_->after(changeSettleSeconds, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    settling_ = false;
    if (onChange) onChange();
  });
}

std::string CalendarFeed::status() const { return store_ && store_->available() ? "granted" : "denied"; }

json CalendarFeed::calendars() const {
  if (status() != "granted") return json::array();
  return calendarList(store_->calendars());
}

json CalendarFeed::events() const {
  if (status() != "granted") return json::array();
  const auto [from, to] = window(std::chrono::system_clock::now());
  Earliest earliest(maxEvents);
  store_->readOccurrences(from, to, [&](CalendarOccurrence&& o) { return earliest.take(std::move(o)); });
  json records = earliest.records();
  // A large calendar leaves the pools of the allocator full of its events.
  if (earliest.taken() > maxEvents) Memory::giveBack();
  return records;
}

void CalendarFeed::snapshot(std::function<void(json)> done) {
  {
    std::lock_guard lock(waitingMu_);
    waiting_.push_back(std::move(done));
    if (snapshotQueued_) return;  // the snapshot not yet begun answers this call too
    snapshotQueued_ = true;
  }
  queue_->async([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    std::vector<std::function<void(json)>> answer;
    {
      std::lock_guard lock(waitingMu_);
      snapshotQueued_ = false;
      answer.swap(waiting_);
    }
    json body = {{"status", status()}, {"calendars", calendars()}, {"events", events()}};
    MainThread::post([answer = std::move(answer), body = std::move(body)] {
      for (const auto& give : answer) give(body);
    });
  });
}

void CalendarFeed::connect(const std::function<void(const std::string&)>& completion) {
  // The service is asked afresh on the queue; there is no permission to ask for.
  queue_->async([this, completion, alive = std::weak_ptr<bool>(alive_)] {
    const std::string state = alive.lock() ? status() : "denied";
    MainThread::post([completion, state] {
      if (completion) completion(state);
    });
  });
}

void CalendarFeed::subscribe(const std::string& webcal, std::function<void(const std::string& refusal)> done) {
  queue_->async([this, webcal, done = std::move(done), alive = std::weak_ptr<bool>(alive_)] {
    std::optional<SubscribeRefusal> refused = SubscribeRefusal{SubscribeRefusal::Why::noService, ""};
    if (alive.lock() && store_) refused = store_->subscribe(webcal);
    std::string sentence;
    if (refused) {
      sentence = refusalSentence(*refused, webcal);
      // The service's own words are for the log only.
      log("calendar: could not add the web calendar: " + sentence +
          (refused->detail.empty() ? "" : " (" + refused->detail + ")"));
    } else {
      log("calendar: subscribed to a web calendar");
    }
    MainThread::post([done, sentence] {
      if (done) done(sentence);
    });
  });
}

std::string CalendarFeed::refusalSentence(const SubscribeRefusal& refusal, const std::string& webcal) {
  using Why = SubscribeRefusal::Why;
  switch (refusal.why) {
    case Why::noService:
      return "Couldn't add that calendar: no calendar service is running.";
    case Why::notALink:
      return notACalendarLink;
    case Why::unreachable: {
      const auto sep = webcal.find("://");
      const auto parsed = sep == std::string::npos ? std::nullopt : HttpRules::parse("https" + webcal.substr(sep));
      const std::string host = parsed && !parsed->host.empty() ? parsed->host : "that calendar's server";
      return "Couldn't reach " + host + " to add that calendar. Check the link and your connection.";
    }
    case Why::notFound:
      return "There's no calendar at that link. Check the address.";
    case Why::needsPassword:
      return "Couldn't add that calendar: it asks for a password.";
    case Why::untrusted:
      return "Couldn't add that calendar: its server's certificate isn't trusted.";
    case Why::refused:
      return "Couldn't add that calendar: the calendar service refused it.";
    case Why::unreadable:
      break;
  }
  return "Couldn't add that calendar: the calendar service couldn't read it.";
}

std::optional<std::string> CalendarFeed::joinLink(const std::vector<std::optional<std::string>>& texts) {
  for (const auto& text : texts) {
    if (!text) continue;
    const std::string low = lower(*text);
    for (std::size_t at = low.find("https://"); at != std::string::npos; at = low.find("https://", at + 1)) {
      std::size_t end = at + 8;
      while (end < text->size() && !endsLink((*text)[end])) ++end;
      const std::string candidate = text->substr(at, end - at);
      // The browser gets the address as parsed, so it goes where the host
      // check looked; an authority that programs read differently is none.
      const auto written = HttpRules::writtenBack(candidate);
      const auto parsed = written ? HttpRules::parse(*written) : std::nullopt;
      if (parsed && meetingHost(parsed->host)) return written;
    }
  }
  return std::nullopt;
}

std::optional<std::string> CalendarFeed::subscriptionLink(const std::string& text) {
  const std::string trimmed = Text::trim(text);
  std::string link;
  if (startsWithNoCase(trimmed, "https://")) {
    link = "webcal://" + trimmed.substr(8);
  } else if (startsWithNoCase(trimmed, "http://")) {
    link = "webcal://" + trimmed.substr(7);
  } else {
    link = trimmed;
  }
  if (!startsWithNoCase(link, "webcal://")) return std::nullopt;
  // Something must follow the scheme, and it must make an address.
  const auto parsed = HttpRules::parse("https://" + link.substr(9));
  if (!parsed) return std::nullopt;
  return link;
}

std::pair<CalendarFeed::TimePoint, CalendarFeed::TimePoint> CalendarFeed::window(TimePoint now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto dayStart = [&](int offset) {
    std::tm d{};
    d.tm_year = local.tm_year;
    d.tm_mon = local.tm_mon;
    d.tm_mday = local.tm_mday + offset;
    d.tm_isdst = -1;  // whatever the zone says for that day
    return std::chrono::system_clock::from_time_t(std::mktime(&d));
  };
  return {dayStart(-7), dayStart(15)};
}

std::string CalendarFeed::colorText(const std::string& color) {
  std::string hex = lower(Text::trim(color));
  if (hex.empty() || hex[0] != '#') return kDefaultColor;
  hex.erase(0, 1);
  if (!std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) return kDefaultColor;
  if (hex.size() == 3) return std::string("#") + hex[0] + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
  if (hex.size() == 6 || hex.size() == 8) return "#" + hex.substr(0, 6);
  if (hex.size() == 12) return "#" + hex.substr(0, 2) + hex.substr(4, 2) + hex.substr(8, 2);  // #rrrrggggbbbb
  return kDefaultColor;
}

json CalendarFeed::calendarRecord(const CalendarInfo& info) {
  const char* kind = info.kind == CalendarInfo::Kind::birthday     ? "birthday"
                     : info.kind == CalendarInfo::Kind::subscribed ? "subscribed"
                                                                   : "calendar";
  json record = {{"id", info.id},
          {"title", info.title},
          {"account", info.account.empty() ? "On this computer" : info.account},
          {"color", colorText(info.color)},
          {"kind", kind}};
  if (!info.problem.empty()) record["problem"] = info.problem;
  return record;
}

json CalendarFeed::eventRecord(const CalendarOccurrence& o) {
  const std::string start = iso8601(o.start);
  const std::string base = !o.uid.empty() ? o.uid : !o.eventId.empty() ? o.eventId : uuid();
  json rec = {{"id", base + "@" + start},
              {"title", o.title.empty() ? "Busy" : o.title},
              {"start", start},
              {"end", iso8601(o.end)},
              {"allDay", o.allDay},
              {"calendar", o.calendarId},
              {"declined", o.declined}};
  if (!o.location.empty()) rec["location"] = o.location;
  if (!o.url.empty() && isWebLink(o.url) && !joinLink({o.url})) rec["link"] = o.url;
  if (!o.eventId.empty()) rec["eid"] = o.eventId;
  if (o.repeats) rec["repeats"] = true;
  std::optional<std::string> url, location, notes;
  if (!o.url.empty()) url = o.url;
  if (!o.location.empty()) location = o.location;
  if (!o.notes.empty()) notes = o.notes;
  if (auto join = joinLink({url, location, notes})) rec["join"] = *join;
  return rec;
}

json CalendarFeed::calendarList(const std::vector<CalendarInfo>& infos) {
  std::vector<json> records;
  records.reserve(infos.size());
  for (const auto& info : infos) records.push_back(calendarRecord(info));
  std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) {
    const auto& aa = a["account"].get_ref<const std::string&>();
    const auto& ba = b["account"].get_ref<const std::string&>();
    if (aa != ba) return aa < ba;
    return a["title"].get_ref<const std::string&>() < b["title"].get_ref<const std::string&>();
  });
  return json(std::move(records));
}

json CalendarFeed::eventList(const std::vector<CalendarOccurrence>& occurrences) {
  Earliest earliest(maxEvents);
  for (const auto& o : occurrences) earliest.take(CalendarOccurrence(o));
  return earliest.records();
}

bool CalendarFeed::openInternetAccounts() {
  static const SettingsPanel panels[] = {
      {"gnome-online-accounts-panel.desktop", {}},
      {"org.gnome.Settings.desktop", {"online-accounts"}},
      {"gnome-control-center.desktop", {"online-accounts"}},
      {"kcm_kaccounts.desktop", {}},
  };
  for (const auto& panel : panels) {
    if (!DesktopApps::installed(panel.desktopId)) continue;
    if (panel.args.empty() ? DesktopApps::launch(panel.desktopId) : DesktopApps::run(panel.desktopId, panel.args)) {
      log(std::string("calendar: opened online accounts (") + panel.desktopId + ")");
      return true;
    }
  }
  log("calendar: this desktop has no online-accounts settings");
  return false;
}

bool CalendarFeed::openCalendarApp() {
  const auto app = DesktopApps::defaultFor(kCalendarType);
  if (app && DesktopApps::launch(*app)) return true;
  log("calendar: no calendar app is set");
  return false;
}

void CalendarFeed::openEvent(const std::optional<std::string>& link, const std::optional<std::string>& eid,
                             bool repeats, const std::optional<std::string>& start) {
  // The browser gets the link as parsed (Desktop::openURL); one that does not
  // parse cleanly opens the calendar app instead.
  if (link && isWebLink(*link) && Desktop::openURL(*link)) {
    log("calendar: open event link");
    return;
  }
  std::optional<TimePoint> at;
  if (start) {
    at = parseIso8601(*start);
    if (!at && start->size() >= 10) {
      std::tm d{};
      const std::string day = start->substr(0, 10);
      if (::strptime(day.c_str(), "%Y-%m-%d", &d) == day.c_str() + 10) {
        d.tm_isdst = -1;
        at = std::chrono::system_clock::from_time_t(std::mktime(&d));
      }
    }
  }
  const auto app = DesktopApps::defaultFor(kCalendarType);
  // GNOME Calendar opens one event by its id; a recurring one opens at its day.
  if (eid && !eid->empty() && !repeats && app && *app == "org.gnome.Calendar.desktop" &&
      DesktopApps::run(*app, {"--uuid", *eid}, [at] {
        log("calendar: the calendar app could not open the event; opening its day");
        openCalendarAt(at);
      })) {
    log("calendar: open event in the calendar app");
    return;
  }
  openCalendarAt(at);
}

void CalendarFeed::openCalendarAt(std::optional<TimePoint> at) {
  const auto app = DesktopApps::defaultFor(kCalendarType);
  if (!app) {
    log("calendar: no calendar app is set");
    return;
  }
  if (!at) {
    DesktopApps::launch(*app);
    return;
  }
  const std::time_t t = std::chrono::system_clock::to_time_t(*at);
  std::tm local{};
  localtime_r(&t, &local);
  const std::string date =
      std::to_string(local.tm_year + 1900) + "-" + twoDigits(local.tm_mon + 1) + "-" + twoDigits(local.tm_mday);
  bool shown = false;
  const auto plainly = [app = *app] {
    log("calendar: the calendar app could not show the day; opening it");
    DesktopApps::launch(app);
  };
  if (*app == "org.gnome.Calendar.desktop") {
    shown = DesktopApps::run(*app, {"--date", date}, plainly);
  } else if (*app == "org.gnome.Evolution.desktop") {
    std::string stamp = date;
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    shown = DesktopApps::run(*app,
                             {"calendar:///?startdate=" + stamp + "T" + twoDigits(local.tm_hour) +
                              twoDigits(local.tm_min) + "00"},
                             plainly);
  }
  if (shown) {
    log("calendar: opened the calendar app at the event's day");
  } else {
    log("calendar: the calendar app takes no date; opening it");
    DesktopApps::launch(*app);
  }
}

}  // namespace tavix

#include "integrations/calendar_feed.h"

// No calendar service is connected yet: access is never granted and the
// lists stay empty.

namespace tavix {

std::string CalendarFeed::status() const { return "notAsked"; }
nlohmann::json CalendarFeed::calendars() const { return nlohmann::json::array(); }
nlohmann::json CalendarFeed::events() const { return nlohmann::json::array(); }

void CalendarFeed::connect(const std::function<void(const std::string&)>& completion) {
  if (completion) completion(status());
}

bool CalendarFeed::subscribe(const std::string&) { return false; }
void CalendarFeed::openInternetAccounts() {}
void CalendarFeed::openCalendarApp() {}
void CalendarFeed::openEvent(const std::optional<std::string>&, const std::optional<std::string>&, bool,
                             const std::optional<std::string>&) {}

}  // namespace tavix

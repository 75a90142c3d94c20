#pragma once
// The calendar panel's source.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix {

class CalendarFeed {
 public:
  std::function<void()> onChange;  // called on the main thread

  // "granted", "notAsked" or "denied".
  std::string status() const;
  nlohmann::json calendars() const;
  nlohmann::json events() const;

  void connect(const std::function<void(const std::string& state)>& completion);
  bool subscribe(const std::string& link);
  void openInternetAccounts();
  void openCalendarApp();
  void openEvent(const std::optional<std::string>& link, const std::optional<std::string>& eid, bool repeats,
                 const std::optional<std::string>& start);
};

}  // namespace tavix

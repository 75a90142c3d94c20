#pragma once
// The one sales record of the business order sources (Stripe, Polar): the
// last 30 days summed, three windows and 30 day entries, with the money and
// time readers around it. Days are those of the machine's time zone.

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavix::Universal {

using TimePoint = std::chrono::system_clock::time_point;

// One order.
struct OrderRow {
  TimePoint time;
  double gross = 0;     // major units
  double net = 0;
  double refunded = 0;
  bool free = false;
  std::string currency;  // upper case
};

// Minor units of a currency to major units: zero-decimal currencies as they
// are, three-decimal ones divided by 1,000 (rounded to whole minor units
// first), every other by 100.
double major(double minor, const std::string& currency);
// ISO 8601 date-time text, with or without fractional seconds; none otherwise.
std::optional<TimePoint> parseISO(const nlohmann::json& value);
// "yyyy-MM-dd" of the local day.
std::string day(TimePoint t);
// The start of the local day `daysBack` days before the day of `now`.
TimePoint startOfDay(TimePoint now, int daysBack);

// The record of `source` from its rows. Only rows in `currency` (the
// account's, or when empty the most frequent among the rows) are summed;
// `leftOut` (when given) gets how many rows were in another currency.
nlohmann::json salesSnapshot(const std::string& source, const std::string& shop, std::string currency,
                             const std::vector<OrderRow>& rows, const std::map<std::string, std::int64_t>& status,
                             TimePoint now, int* leftOut = nullptr);

}  // namespace tavix::Universal

#include "sources/business/sales_record.h"

#include <algorithm>
#include <ctime>

#include "core/iso_time.h"
#include "core/log.h"
#include "sources/business/business_ids.h"
#include "sources/sales/sales_number.h"

namespace tavix::Universal {
namespace {

using nlohmann::json;

const char* const kZeroDecimal[] = {"BIF", "CLP", "DJF", "GNF", "JPY", "KMF", "KRW", "MGA",
                                    "PYG", "RWF", "UGX", "VND", "VUV", "XAF", "XOF", "XPF"};
const char* const kThreeDecimal[] = {"BHD", "JOD", "KWD", "OMR", "TND"};

template <std::size_t N>
bool listed(const char* const (&list)[N], const std::string& code) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* c) { return code == c; });
}


struct Totals {
  std::int64_t orders = 0;
  double gross = 0, net = 0, refunds = 0;
  std::int64_t free = 0;
  void add(const OrderRow& r) {
    ++orders;
    gross += r.gross;
    net += r.net;
    refunds += r.refunded;
    if (r.free) ++free;
  }
  json window(int places) const {
    return {{"orders", orders}, {"units", orders}, {"gross", SalesNumber::round(gross, places)},
            {"net", SalesNumber::round(net, places)}};
  }
};

}  // namespace

double major(double minor, const std::string& currency) {
  const std::string code = SalesNumber::upper(currency);
  if (listed(kZeroDecimal, code)) return minor;
  const double whole = SalesNumber::round(minor, 0);
  return listed(kThreeDecimal, code) ? whole / 1000.0 : whole / 100.0;
}

std::optional<TimePoint> parseISO(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  if (*rest == '.') {
    ++rest;
    if (!std::isdigit(static_cast<unsigned char>(*rest))) return std::nullopt;
    while (std::isdigit(static_cast<unsigned char>(*rest))) ++rest;
  }
  long offset = 0;
  if (*rest == 'Z' || *rest == 'z') {
    ++rest;
  } else if ((*rest == '+' || *rest == '-') && std::strlen(rest) == 6 && rest[3] == ':') {
    const int sign = *rest == '-' ? -1 : 1;
    const int h = std::atoi(std::string(rest + 1, 2).c_str());
    const int m = std::atoi(std::string(rest + 4, 2).c_str());
    offset = sign * (h * 3600L + m * 60L);
    rest += 6;
  } else {
    return std::nullopt;
  }
  if (*rest != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm) - offset);
}

std::string day(TimePoint t) {
  const time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&s, &local);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

TimePoint startOfDay(TimePoint now, int daysBack) {
  const time_t s = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&s, &local);
  local.tm_mday -= daysBack;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&local));
}

json salesSnapshot(const std::string& source, const std::string& shop, std::string currency,
                   const std::vector<OrderRow>& rows, const std::map<std::string, std::int64_t>& status, TimePoint now,
                   int* leftOut) {
  currency = SalesNumber::upper(currency);
  if (currency.empty()) {
    std::map<std::string, int> seen;
    for (const auto& r : rows) ++seen[r.currency];
    int best = 0;
    for (const auto& [code, n] : seen) {
      if (n > best) best = n, currency = code;
    }
  }
  int other = 0;
  std::map<std::string, int> others;
  std::vector<const OrderRow*> mine;
  for (const auto& r : rows) {
    if (r.currency.empty() || r.currency == currency) {
      mine.push_back(&r);
    } else {
      ++other;
      ++others[r.currency];
    }
  }
  if (leftOut) *leftOut = other;
  if (other > 0) {
    std::string which;
    for (const auto& [code, n] : others) which += (which.empty() ? "" : ", ") + code + " " + std::to_string(n);
    log("sales: " + source + " record sums " + currency + " only; " + std::to_string(other) +
        " order(s) in other currencies left out (" + which + ")");
  }

  // Money keeps the currency's minor unit: three places for the dinars.
  const int places = listed(kThreeDecimal, currency) ? 3 : 2;
  auto money = [places](double v) { return SalesNumber::round(v, places); };
  const TimePoint today = startOfDay(now, 0), week = startOfDay(now, 6), month = startOfDay(now, 29);
  Totals summary, t0, t7, t30;
  std::map<std::string, Totals> byDay;
  for (const OrderRow* r : mine) {
    if (r->time >= today) t0.add(*r);
    if (r->time >= week) t7.add(*r);
    if (r->time >= month) {
      t30.add(*r);
      summary.add(*r);
      byDay[day(r->time)].add(*r);
    }
  }
  json sum = {{"gross", money(summary.gross)},
              {"net", money(summary.net)},
              {"refunds", money(summary.refunds)},
              {"orders", summary.orders},
              {"units", summary.orders}};
  sum["aov"] = summary.orders > 0 ? json(money(summary.gross / static_cast<double>(summary.orders))) : json(0);
  if (summary.free > 0) sum["free"] = summary.free;
  json series = json::array();
  for (int back = 29; back >= 0; --back) {
    const std::string key = day(startOfDay(now, back));
    const auto it = byDay.find(key);
    const Totals t = it == byDay.end() ? Totals{} : it->second;
    series.push_back({{"date", key}, {"orders", t.orders}, {"units", t.orders}, {"gross", money(t.gross)}});
  }
  json statusJson = json::object();
  for (const auto& [k, n] : status) statusJson[k] = n;
  json record = {{"connected", true},
                 {"source", source},
                 {"shopName", shop},
                 {"currency", currency},
                 {"summary", sum},
                 {"summaryWindow", "30d"},
                 {"today", t0.window(places)},
                 {"last7", t7.window(places)},
                 {"last30", t30.window(places)},
                 {"status", statusJson},
                 {"series", series},
                 {"fetchedAt", iso8601(now)},
                 {"updatedBy", "Tavix (" + displayName(source) + ")"}};
  if (rows.empty()) record["_state"] = "no_data";
  return record;
}

}  // namespace tavix::Universal

#pragma once
// The business sources' services as a loopback HTTPS server answers them in
// tests: Stripe (balance, charges with has_more), Polar (orders with
// pagination), Cloudflare's GraphQL (routed on its query) and Plausible's
// query API (routed on date_range and dimensions), each under its own host
// name, with refusals, GraphQL errors and a stalled site. Orders are dated
// from the real clock's now: the latest today, others days before it.

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/iso_time.h"
#include "tests/https_server.h"
#include "tests/sales_routes.h"

namespace tavix::testing::business_routes {

using nlohmann::json;
using sales_routes::has;
using sales_routes::jsonReply;

inline const std::vector<std::string> hosts = {"api.stripe.com", "api.polar.sh", "api.cloudflare.com", "plausible.io"};

inline const std::string cfAccount = "0123456789abcdef0123456789abcdef";
inline const std::string cfSite = "fedcba9876543210fedcba9876543210";

// Seconds since 1970, `hoursAgo` before now (kept within today after 01:00).
inline std::int64_t recent(int hoursAgo) {
  const std::int64_t now = std::time(nullptr);
  std::tm local{};
  const time_t t = now;
  localtime_r(&t, &local);
  const int sinceMidnight = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return now - std::min<std::int64_t>(hoursAgo * 3600, sinceMidnight / 2);
}

inline HttpsServer::Reply stripe(const HttpsServer::Request& r) {
  if (r.header("Authorization") != "Bearer rk_live_good") return jsonReply({{"error", "no"}}, 401);
  if (has(r.path, "/v1/balance")) return jsonReply({{"available", {{{"currency", "gbp"}, {"amount", 5000}}}}});
  auto charge = [](const char* id, int amount, int refunded, int daysAgo = 0) {
    return json{{"id", id},         {"created", recent(2) - daysAgo * 86400}, {"amount_captured", amount}, {"amount_refunded", refunded},
                {"currency", "gbp"}, {"status", "succeeded"}, {"paid", true}};
  };
  if (has(r.path, "limit=1&") || r.path.ends_with("limit=1")) return jsonReply({{"data", {charge("ch_t", 100, 0)}}, {"has_more", true}});
  if (!has(r.path, "starting_after=")) {
    return jsonReply({{"data", {charge("ch_1", 4500, 0, 5), charge("ch_2", 2000, 500, 12)}}, {"has_more", true}});
  }
  if (has(r.path, "starting_after=ch_2")) return jsonReply({{"data", {charge("ch_3", 1250, 0)}}, {"has_more", false}});
  return jsonReply({{"error", "bad cursor"}}, 400);
}

inline HttpsServer::Reply polar(const HttpsServer::Request& r) {
  if (r.header("Authorization") != "Bearer polar_good") return jsonReply({{"error", "no"}}, 401);
  const json order = {{"created_at", iso8601(std::chrono::system_clock::from_time_t(recent(3)))},
                      {"net_amount", 1999}, {"currency", "usd"}, {"status", "paid"}};
  const bool second = has(r.path, "page=2");
  return jsonReply({{"items", {order}}, {"pagination", {{"total_count", 2}, {"max_page", 2}}}, {"second", second}});
}

inline HttpsServer::Reply cloudflare(const HttpsServer::Request& r) {
  if (r.header("Authorization") != "Bearer cf_good") return jsonReply({{"success", false}}, 403);
  const json body = json::parse(r.body, nullptr, false);
  const std::string query = body.is_object() && body.contains("query") ? body["query"].get<std::string>() : "";
  if (query.find(cfAccount) == std::string::npos) {
    return jsonReply({{"data", nullptr}, {"errors", {{{"message", "not authorized for that account"}}}}});
  }
  auto row = [](int visits, int count, json dimensions = nullptr) {
    json out = {{"count", count}, {"sum", {{"visits", visits}}}};
    if (!dimensions.is_null()) out["dimensions"] = dimensions;
    return out;
  };
  json account;
  if (query.find("s:rum") != std::string::npos) {
    account = {{"s", {row(120, 300, {{"siteTag", cfSite}, {"requestHost", "acme.example"}})}}};
  } else {
    const std::string today = iso8601(std::chrono::system_clock::now()).substr(0, 10);
    account = {{"t0", {row(12, 30)}}, {"t7", {row(80, 200)}}, {"t30", {row(120, 300)}},
               {"d30", {row(12, 30, {{"date", today}})}}, {"d7", {row(12, 30, {{"date", today}})}},
               {"r", {row(40, 0, {{"refererHost", "news.example"}})}}, {"c", {row(60, 0, {{"countryName", "Wales"}})}}};
  }
  return jsonReply({{"data", {{"viewer", {{"accounts", {account}}}}}}, {"errors", nullptr}});
}

inline HttpsServer::Reply plausible(const HttpsServer::Request& r) {
  if (r.header("Authorization") != "Bearer pl_good") return jsonReply({{"error", "Invalid API key"}}, 401);
  const json q = json::parse(r.body, nullptr, false);
  if (!q.is_object()) return jsonReply({{"error", "bad query"}}, 400);
  const std::string site = q.value("site_id", "");
  if (site == "stall.example") {
    HttpsServer::Reply slow = jsonReply({{"results", json::array()}});
    slow.delay = std::chrono::milliseconds(2500);
    return slow;
  }
  if (site != "acme.example") return jsonReply({{"error", "Site does not exist or user does not have access to it."}}, 400);
  const std::string range = q.value("date_range", "");
  if (q.contains("dimensions")) {
    const std::string dim = q["dimensions"][0];
    if (dim == "time:day") {
      json days = json::array();
      for (int d = 1; d <= 30; ++d) {
        const auto at = std::chrono::system_clock::now() - std::chrono::hours(24 * (30 - d));
        days.push_back({{"dimensions", {iso8601(at).substr(0, 10)}}, {"metrics", {10 + (d * 7) % 23, 20 + d}}});
      }
      return jsonReply({{"results", days}});
    }
    if (dim == "visit:source") return jsonReply({{"results", {{{"dimensions", {"Google"}}, {"metrics", {90}}}}}});
    return jsonReply({{"results", {{{"dimensions", {"United Kingdom"}}, {"metrics", {70}}}}}});
  }
  const int visitors = range == "day" ? 21 : range == "7d" ? 140 : 512;
  return jsonReply({{"results", {{{"metrics", {visitors, visitors * 3}}, {"dimensions", json::array()}}}}});
}

inline HttpsServer::Reply route(const HttpsServer::Request& r) {
  if (r.host == "api.stripe.com") return stripe(r);
  if (r.host == "api.polar.sh") return polar(r);
  if (r.host == "api.cloudflare.com") return cloudflare(r);
  if (r.host == "plausible.io") return plausible(r);
  return sales_routes::route(r);
}

}  // namespace tavix::testing::business_routes

#pragma once
// The outside services of the sales sources as a loopback HTTPS server
// answers them in tests: Shopify's store, the Graph API, a shop website's
// feed, the live-stats feed and refresh webhooks, each under its own host
// name, with routes for redirects, web pages, refusals, 429 and stalls.
// Every credentialed redirect points at "evil.example", which must never be
// asked.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/https_server.h"

namespace tavix::testing::sales_routes {

using nlohmann::json;
using tavix::testing::HttpsServer;

inline const std::vector<std::string> hosts = {"teaco.myshopify.com", "moved.myshopify.com", "graph.facebook.com",
                                               "shop.example", "www.shop.example", "evil.example", "stats.example",
                                               "hooks.example"};

inline HttpsServer::Reply jsonReply(const json& body, int status = 200) {
  HttpsServer::Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

inline HttpsServer::Reply redirect(const std::string& to) {
  HttpsServer::Reply r;
  r.status = 302;
  r.headers = {{"Location", to}};
  r.body = "";
  return r;
}

inline bool has(const std::string& path, const std::string& part) { return path.find(part) != std::string::npos; }

// Each service's routes, as their hosts answer them.
inline HttpsServer::Reply route(const HttpsServer::Request& r) {
  const std::string& p = r.path;
  if (r.host == "teaco.myshopify.com") {
    if (r.header("X-Shopify-Access-Token") != "shpat_good") return jsonReply({{"errors", "no"}}, 401);
    if (has(p, "/shop.json")) return jsonReply({{"shop", {{"name", "Tea Co"}, {"currency", "GBP"}}}});
    if (has(p, "/orders/count.json")) return jsonReply({{"count", 3}});
    if (has(p, "/orders.json")) {
      return jsonReply({{"orders", json::array({{{"name", "#1001"}, {"total_price", "24.00"},
                                                 {"created_at", "2026-03-01T08:00:00Z"},
                                                 {"customer", {{"first_name", "Ada"}, {"last_name", "L"}}}},
                                                {{"name", "#1002"}, {"total_price", "18.50"},
                                                 {"created_at", "2026-03-01T09:00:00Z"}}})}});
    }
  }
  if (r.host == "moved.myshopify.com") return redirect("https://evil.example/admin/shop.json");
  if (r.host == "graph.facebook.com") {
    if (r.header("Authorization") != "Bearer meta-good") return jsonReply({{"error", "no"}}, 401);
    if (has(p, "/act_666")) return redirect("https://evil.example/graph");
    if (!has(p, "/insights")) return jsonReply({{"name", "Acme Ads"}, {"currency", "USD"}});
    const json actions = json::array({{{"action_type", "purchase"}, {"value", "3"}}});
    const json values = json::array({{{"action_type", "purchase"}, {"value", "240.5"}}});
    if (has(p, "level=campaign")) {
      return jsonReply({{"data", json::array({{{"campaign_name", "Spring sale"}, {"spend", "80.10"}, {"action_values", values}}})}});
    }
    if (has(p, "time_increment=1")) {
      json days = json::array();
      for (int d = 15; d <= 28; ++d) {
        days.push_back({{"date_start", "2026-02-" + std::to_string(d)}, {"spend", std::to_string(10 + d)}});
      }
      return jsonReply({{"data", days}});
    }
    if (has(p, "date_preset=today")) {
      return jsonReply({{"data", json::array({{{"spend", "21.40"}, {"impressions", "5400"}, {"clicks", "130"},
                                               {"actions", actions}, {"action_values", values}}})}});
    }
    return jsonReply({{"data", json::array({{{"spend", "160.00"}, {"actions", actions}}})}});
  }
  if (r.host == "shop.example" || r.host == "www.shop.example") {
    if (has(p, "/same")) return redirect("https://www.shop.example/api/v1/sales/metrics?format=json&days=30");
    if (has(p, "/away")) return redirect("https://evil.example/api/v1/sales/metrics");
    if (has(p, "/page")) {
      HttpsServer::Reply page;
      page.contentType = "text/html";
      page.body = "<html><body>Shop</body></html>";
      return page;
    }
    if (has(p, "/forbidden")) return jsonReply({}, 403);
    if (has(p, "/busy")) return jsonReply({}, 429);
    if (has(p, "/slow")) {
      HttpsServer::Reply slow = jsonReply({});
      slow.delay = std::chrono::milliseconds(2500);
      return slow;
    }
    if (has(p, "ref=gone")) return jsonReply({}, 404);
    if (r.header("X-API-Key") != "web-good") return jsonReply({}, 401);
    if (has(p, "/api/v1/sales/metrics")) {
      return jsonReply({{"currency", "GBP"},
                        {"summary", {{"totalGrossPence", 1234500}, {"totalOrders", 87},
                                     {"today", {{"orders", 4}, {"grossPence", 12999}}}}}});
    }
  }
  if (r.host == "stats.example") {
    if (has(p, "/away")) return redirect("https://evil.example/stats");
    if (r.header("Authorization") != "Bearer live-good") return jsonReply({}, 401);
    return jsonReply({{"sales", {{"summary", {{"orders", 12}, {"gross", "1234.5"}, {"waitlist", 40}}}}},
                      {"visitors", {{"today", {{"visitors", 310}, {"pageviews", 920}}}}}});
  }
  if (r.host == "hooks.example") return jsonReply({{"ok", true}});
  return jsonReply({}, 404);
}

}  // namespace tavix::testing::sales_routes

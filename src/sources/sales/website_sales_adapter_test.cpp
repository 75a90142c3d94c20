#include "sources/sales/website_sales_adapter.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "platform/http_fake.h"
#include "sources/sales/adapter_harness.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

TEST(WebsiteSalesAdapter, TypedAddressesBecomeFeedAddresses) {
  const struct {
    const char* typed;
    const char* days;
    std::optional<std::string> url;
  } cases[] = {
      {"shop.example", "30", "https://shop.example/api/v1/sales/metrics?format=json&days=30"},
      {"http://shop.example/api", "30", "https://shop.example/api/v1/sales/metrics?format=json&days=30"},
      {"https://shop.example/feed?DAYS=7&ref=hud", "all", "https://shop.example/feed?ref=hud&format=json&days=all"},
      {" https://shop.example/feed?Key=s&apikey=s&API_KEY=s&a=1 ", "7", "https://shop.example/feed?a=1&format=json&days=30"},
      {"shop.example:8443/Shop/Feed", "30", "https://shop.example:8443/Shop/Feed?format=json&days=30"},
      {"ftp://shop.example", "30", std::nullopt},
      {"https://localhost/feed", "30", std::nullopt},
      {"https://.shop.example", "30", std::nullopt},
      {"https://me:pw@shop.example/", "30", std::nullopt},
      {"shop example", "30", std::nullopt},
      {"", "30", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WebsiteSalesAdapter::url(c.typed, c.days), c.url) << c.typed;
}

TEST(WebsiteSalesAdapter, PathsAreNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/api/v1/sales/metrics"},         {"/", "/api/v1/sales/metrics"},
      {"/api/v1", "/api/v1/sales/metrics"},  {"/Sales/Metrics", "/api/v1/sales/metrics"},
      {"/Shop/Feed", "/Shop/Feed"},          {"//shop//feed/", "/shop/feed"},
      {"/Shop/api/v1/sales/metrics/metrics", "/shop/api/v1/sales/metrics"},
      {"/metrics/metrics", "/api/v1/sales/metrics"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(WebsiteSalesAdapter::normalisedPath(path), expected) << path;
  EXPECT_EQ(WebsiteSalesAdapter::standard("https://shop.example/api/v1/sales/metrics?days=30"), std::nullopt);
  EXPECT_EQ(WebsiteSalesAdapter::standard("https://shop.example:444/feed?format=json&days=30"),
            "https://shop.example:444/api/v1/sales/metrics?format=json&days=30");
}

TEST(WebsiteSalesAdapter, MapsThePenceFeed) {
  json feed = json::parse(R"({
    "success": "no", "currency": "EUR", "currencySymbol": "€", "generatedAt": "g",
    "summary": {"totalGrossPence": "1999", "totalNetPence": 1234.5, "totalRefundedPence": -0.5,
                "averageOrderValuePence": "1e999", "totalOrders": 3.5, "totalUnitsSold": -2.5,
                "waitlistTotalCount": "many",
                "today": {"orders": 1, "grossPence": 250}, "last7Days": {"units": "2", "netPence": "x"}},
    "statusBreakdown": {"paid": 3, "note": "x", "held": "4"},
    "timeSeries": [{"date": "2026-02-28", "orders": 2, "grossVolumePence": 500, "refundedPence": 0}, {}],
    "products": [{"sku": "A-1", "unitsSold": 2, "grossRevenuePence": 999, "revenueSharePercent": 12.5},
                 {"title": "Mug", "revenueSharePercent": "40%"}]
  })");
  for (int i = 0; i < 10; ++i) feed["products"].push_back({{"title", "P" + std::to_string(i)}});
  const auto r = WebsiteSalesAdapter::map(feed, "shop.example", "7", "2026-03-01T09:30:00Z");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["summary"], (json{{"gross", 19.99}, {"net", 12.35}, {"refunds", -0.01}, {"orders", 4}, {"units", -3}}));
  EXPECT_EQ((*r)["today"], (json{{"orders", 1}, {"gross", 2.5}}));
  EXPECT_EQ((*r)["last7"], (json{{"units", 2}}));
  EXPECT_EQ((*r)["last30"], json::object());
  EXPECT_EQ((*r)["status"], (json{{"paid", 3}}));
  EXPECT_EQ((*r)["series"], json::parse(R"([{"date":"2026-02-28","orders":2,"gross":5.0,"refunded":0.0},{"date":""}])"));
  ASSERT_EQ((*r)["products"].size(), 10u);
  EXPECT_EQ((*r)["products"][0], (json{{"title", "A-1"}, {"units", 2}, {"gross", 9.99}}));
  EXPECT_EQ((*r)["products"][1], (json{{"title", "Mug"}, {"share", "40%"}}));
  EXPECT_EQ((*r)["shopName"], "shop.example");
  EXPECT_EQ((*r)["currency"], "EUR");
  EXPECT_EQ((*r)["currencySymbol"], "€");
  EXPECT_EQ((*r)["days"], "7");
  EXPECT_EQ((*r)["updatedBy"], "Tavix (website feed)");
  EXPECT_NO_THROW((void)r->dump());

  EXPECT_FALSE(WebsiteSalesAdapter::map({{"success", false}, {"summary", json::object()}}, "h", "30", "t"));
  EXPECT_FALSE(WebsiteSalesAdapter::map({{"summary", 1}}, "h", "30", "t"));
  EXPECT_FALSE(WebsiteSalesAdapter::map(json::object(), "h", "30", "t"));
}

TEST(WebsiteSalesAdapter, RetriesOnceOnTheStandardPathAndWordsFailures) {
  FakeHttp http;
  std::map<std::string, HttpResponse> byPath;
  http.responder = [&](const HttpRequest& r) {
    const std::string path = r.url.substr(r.url.find('/', 8), r.url.find('?') - r.url.find('/', 8));
    return byPath.contains(path) ? byPath[path] : answer(404, "{}");
  };
  testing::AdapterHarness h(http);
  const json cfg = {{"url", "https://shop.example/feed?ref=1"}, {"days", "all"}};

  EXPECT_EQ(h.run(WebsiteSalesAdapter::run, false, cfg).failure,
            "No sales feed at https://shop.example/api/v1/sales/metrics (404). Check the address; the usual one is "
            "https://shop.example/api/v1/sales/metrics.");
  auto sent = http.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://shop.example/feed?ref=1&format=json&days=all");
  EXPECT_EQ(sent[1].url, "https://shop.example/api/v1/sales/metrics?ref=1&format=json&days=all");
  EXPECT_EQ(sent[1].headers, (HttpHeaders{{"X-API-Key", "k-1"}, {"Accept", "application/json"}}));

  byPath["/api/v1/sales/metrics"] = answer({{"summary", {{"totalOrders", 1}}}});
  EXPECT_EQ(h.run(WebsiteSalesAdapter::run, true, cfg).value,
            (json{{"testMessage", "Connected to shop.example: 1 order in total."}}));
  byPath["/api/v1/sales/metrics"] = answer({{"summary", json::object()}});
  EXPECT_EQ(h.run(WebsiteSalesAdapter::run, true, cfg).value,
            (json{{"testMessage", "Connected to shop.example: 0 orders in total."}}));

  const struct {
    HttpResponse response;
    std::string failure;
  } cases[] = {
      {answer(401, "{}"), "shop.example refused the key (401): the saved feed key is wrong or has changed. Paste the "
                          "right key, press Replace, then Test again."},
      {answer(403, "{}"), "shop.example accepted the key but won't share the sales figures with it (403). Ask for a "
                          "key with access to the sales feed."},
      {answer(500, "{}"), "The server answered 500."},
      {answer({{"success", false}, {"summary", json::object()}}), "The answer wasn't a sales feed (no summary)."},
      {answer(json::array()), "The answer wasn't a sales feed (no summary)."},
  };
  for (const auto& c : cases) {
    byPath["/feed"] = c.response;
    EXPECT_EQ(h.run(WebsiteSalesAdapter::run, false, cfg).failure, c.failure);
  }
  EXPECT_EQ(h.run(WebsiteSalesAdapter::run, false, {{"url", "localhost"}}).failure,
            "Enter your sales feed address, like yourshop.example or https://yourshop.example/api/v1/sales/metrics.");
}

TEST(WebsiteSalesAdapter, CacheKeepsOnlyConnectedRecords) {
  ASSERT_TRUE(WebsiteSalesAdapter::saveCache({{"connected", true}, {"b", 1}, {"a", "ü"}}));
  EXPECT_EQ(WebsiteSalesAdapter::loadCache(), (json{{"connected", true}, {"b", 1}, {"a", "ü"}}));
  EXPECT_EQ(JsonText::readFile(WebsiteSalesAdapter::cachePath()), R"({"a":"ü","b":1,"connected":true})");
  EXPECT_FALSE(WebsiteSalesAdapter::saveCache(json::array()));
  ASSERT_TRUE(WebsiteSalesAdapter::saveCache({{"connected", false}}));
  EXPECT_EQ(WebsiteSalesAdapter::loadCache(), std::nullopt);
  ASSERT_TRUE(WebsiteSalesAdapter::saveCache({{"x", 1}}));
  EXPECT_EQ(WebsiteSalesAdapter::loadCache(), std::nullopt);
}

}  // namespace
}  // namespace tavix

#include "sources/sales/tavix_live_adapter.h"

#include <gtest/gtest.h>

#include "platform/http_fake.h"
#include "sources/sales/adapter_harness.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

TEST(TavixLiveAdapter, AddressesKeepTheirPathAndLoseTheirSecrets) {
  const struct {
    const char* typed;
    std::optional<std::string> url;
  } cases[] = {
      {"", TavixLiveAdapter::defaultURL},
      {"http://stats.example/feed", "https://stats.example/feed"},
      {"stats.example/feed?token=t&page=2", "https://stats.example/feed?page=2"},
      {"https://stats.example/feed?key=1", "https://stats.example/feed"},
      {"https://me:pw@stats.example/feed?API_KEY=1&apikey=2", "https://stats.example/feed"},
      {"https://localhost/feed", std::nullopt},
      {"ftp://stats.example/feed", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TavixLiveAdapter::url(c.typed), c.url) << c.typed;
}

TEST(TavixLiveAdapter, InUseOnlyWithALiveEntryInTheBusinessList) {
  const auto settings = [](json businesses) { return json{{"panelOpts", {{"shopify", {{"businesses", businesses}}}}}}; };
  EXPECT_FALSE(TavixLiveAdapter::inUse(json::object()));
  EXPECT_FALSE(TavixLiveAdapter::inUse(settings(json::array({{{"source", "stripe"}}}))));
  EXPECT_FALSE(TavixLiveAdapter::inUse(settings("x")));
  EXPECT_TRUE(TavixLiveAdapter::inUse(settings(json::array({{{"source", "stripe"}}, {{"source", "tavix-live"}}}))));
  // A list with anything but objects in it counts as empty, as for the data names.
  EXPECT_FALSE(TavixLiveAdapter::inUse(settings(json::array({1, {{"source", "tavix-live"}}}))));
  EXPECT_EQ(TavixLiveAdapter::configuredURL(settings(json::array({{{"source", "tavix-live"}}}))),
            TavixLiveAdapter::defaultURL);
  EXPECT_EQ(TavixLiveAdapter::configuredURL(settings(json::array({{{"source", "tavix-live"}, {"url", ""}}}))), "");
  EXPECT_EQ(TavixLiveAdapter::configuredURL(settings(json::array({{{"source", "tavix-live"}, {"url", "s.example"}}}))),
            "s.example");
}

TEST(TavixLiveAdapter, MapsLiveStatsAndSummarisesThemInOneLine) {
  const json feed = json::parse(R"({"sales": {"summary": {"gross": "19.999", "orders": 2.5}},
                                    "analytics": {"today": {"visitors": 3}}})");
  const auto r = TavixLiveAdapter::map(feed, "t");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["summary"], (json{{"gross", 20.0}, {"orders", 3}}));
  EXPECT_EQ((*r)["shopName"], "Tavix");
  EXPECT_EQ((*r)["currency"], "GBP");
  EXPECT_EQ((*r)["visitors"], (json{{"today", {{"visitors", 3}}}}));
  EXPECT_EQ(TavixLiveAdapter::summaryLine(*r), "orders=3 gross=20.0 waitlist=- visitors today=3/- 7d=null 30d=null");

  const json flat = json::parse(R"({"currency": "EUR", "generatedAt": "g", "summary": {"money": 1, "aov": 0.125,
    "free": "1e999"}, "status": {"paid": 2, "x": "3"}, "series": [{"date": "d", "net": 1.005}],
    "last7": {"orders": "4", "gross": 10}, "visitors": {"today": 1, "last7": {"visitors": 2100, "pageviews": 6400}}})");
  const auto f = TavixLiveAdapter::map(flat, "t");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["currency"], "EUR");
  EXPECT_EQ((*f)["generatedAt"], "g");
  EXPECT_EQ((*f)["summary"], (json{{"aov", 0.13}}));
  EXPECT_EQ((*f)["status"], (json{{"paid", 2}}));
  EXPECT_EQ((*f)["last7"], (json{{"orders", 4}, {"gross", 10.0}}));
  EXPECT_EQ((*f)["today"], json::object());
  EXPECT_EQ(TavixLiveAdapter::summaryLine(*f), "orders=- gross=- waitlist=- visitors today=null 7d=2100/6400 30d=null");
  EXPECT_EQ(TavixLiveAdapter::summaryLine({{"summary", {{"orders", 12}, {"gross", 1234.5}, {"waitlist", 40}}}}),
            "orders=12 gross=1234.5 waitlist=40 visitors today=null 7d=null 30d=null");
  // Counts given as text are written as they stand; other texts are no count.
  EXPECT_EQ(TavixLiveAdapter::summaryLine({{"summary", {{"orders", "12"}}},
                                           {"visitors", {{"today", {{"visitors", "310"}, {"pageviews", "lots"}}}}}}),
            "orders=12 gross=- waitlist=- visitors today=310/- 7d=null 30d=null");

  EXPECT_FALSE(TavixLiveAdapter::map({{"ok", false}, {"summary", json::object()}}, "t"));
  EXPECT_FALSE(TavixLiveAdapter::map({{"sales", json::object()}, {"summary", json::object()}}, "t"));
  EXPECT_FALSE(TavixLiveAdapter::map({{"orders", 1}}, "t"));
}

TEST(TavixLiveAdapter, RunsWithABearerKeyAndWordsFailures) {
  FakeHttp http;
  HttpResponse reply = answer({{"summary", {{"orders", 1}}}});
  http.responder = [&](const HttpRequest&) { return reply; };
  testing::AdapterHarness h(http);
  const json cfg = {{"url", "https://stats.example/feed?token=secret"}};
  EXPECT_EQ(h.run(TavixLiveAdapter::run, true, cfg, "live-key").value,
            (json{{"testMessage", "Connected to stats.example: 1 order in total."}}));
  const auto sent = http.requests().at(0);
  EXPECT_EQ(sent.url, "https://stats.example/feed");
  EXPECT_EQ(sent.headers, (HttpHeaders{{"Authorization", "Bearer live-key"}, {"Accept", "application/json"}}));

  const struct {
    HttpResponse response;
    std::string failure;
  } cases[] = {
      {answer(401, "{}"), "The stats endpoint refused the key (401). Paste the right key, press Replace, then Test again."},
      {answer(403, "{}"), "The stats endpoint accepted the key but won't share figures (403)."},
      {answer(404, "{}"), "No stats feed at https://stats.example/feed (404)."},
      {answer(429, "{}"), "Too many requests (429). It will try again later."},
      {answer({{"ok", false}}), "The answer wasn't Tavix live stats (no sales summary)."},
  };
  for (const auto& c : cases) {
    reply = c.response;
    EXPECT_EQ(h.run(TavixLiveAdapter::run, false, cfg).failure, c.failure);
  }
  EXPECT_EQ(h.run(TavixLiveAdapter::run, false, {{"url", "ftp://x.example"}}).failure,
            std::string("Enter the Tavix live stats address (") + TavixLiveAdapter::defaultURL + ").");

  // A name not found: a wrong address only when the user typed it.
  reply = testing::transportFailure(HttpFailure::hostNotFound);
  EXPECT_EQ(h.run(TavixLiveAdapter::run, false, cfg).failure, "Couldn't find stats.example. Check the address.");
  const std::string builtIn = SalesFetch::hostOf(TavixLiveAdapter::defaultURL);
  for (const json& own : {json{{"url", ""}}, json{{"url", " "}}, json::object()}) {
    EXPECT_EQ(h.run(TavixLiveAdapter::run, false, own).failure,
              "Couldn't reach " + builtIn + ". Check your internet connection.")
        << own.dump();
  }
  reply = testing::transportFailure(HttpFailure::offline, "No internet connection.");
  EXPECT_EQ(h.run(TavixLiveAdapter::run, false, json::object()).failure, "No internet connection.");
}

TEST(TavixLiveAdapter, CacheReadsAnyObject) {
  ASSERT_TRUE(TavixLiveAdapter::saveCache({{"connected", false}}));
  EXPECT_EQ(TavixLiveAdapter::loadCache(), (json{{"connected", false}}));
}

}  // namespace
}  // namespace tavix

#include "sources/sales/shopify_adapter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/http_fake.h"
#include "sources/sales/adapter_harness.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

TEST(ShopifyAdapter, TypedAddressesBecomeStoreDomains) {
  const struct {
    const char* typed;
    std::optional<std::string> domain;
  } cases[] = {
      {"mystore", "mystore.myshopify.com"},
      {"  HTTPS://MyStore.myshopify.com/admin/orders ", "mystore.myshopify.com"},
      {"http://shop-1.myshopify.com", "shop-1.myshopify.com"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"shop.example.com", std::nullopt},
      {"-shop", std::nullopt},
      {"my_shop", std::nullopt},
      {"a.b.myshopify.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ShopifyAdapter::domain(c.typed), c.domain) << c.typed;
}

TEST(ShopifyAdapter, UnusableDomainsFailBeforeAnyRequest) {
  FakeHttp http;
  testing::AdapterHarness h(http);
  EXPECT_EQ(h.run(ShopifyAdapter::run, false, {{"domain", "  "}}).failure,
            "Enter your store address, like yourstore.myshopify.com.");
  EXPECT_EQ(h.run(ShopifyAdapter::run, false, {{"domain", " My.Shop.example "}}).failure,
            "\u201cMy.Shop.example\u201d isn't a Shopify store address (it must end .myshopify.com). For your own "
            "website's sales feed, use the website feed source instead, with its own address and key.");
  EXPECT_EQ(h.run(ShopifyAdapter::run, true, json::object()).failure,
            "Enter your store address, like yourstore.myshopify.com.");
  EXPECT_TRUE(http.requests().empty());
}

TEST(ShopifyAdapter, MapsLiveOrdersNewestFirst) {
  json orders = json::array();
  const char* created[] = {"2026-03-01T08:00:00Z", "2026-03-01T09:10:00Z", "2026-03-01T07:00:00Z",
                           "2026-03-01T09:00:00Z", "2026-03-01T06:00:00Z", "2026-03-01T05:00:00Z"};
  for (int i = 0; i < 6; ++i) {
    orders.push_back({{"name", "#" + std::to_string(100 + i)}, {"total_price", "1.00"}, {"created_at", created[i]}});
  }
  orders.push_back({{"name", "#cancelled"}, {"total_price", "50"}, {"cancelled_at", "2026-03-01T09:00:00Z"},
                    {"created_at", "2026-03-01T09:59:00Z"}});
  orders.push_back({{"name", "#nulled"}, {"total_price", 0.125}, {"cancelled_at", nullptr},
                    {"customer", {{"first_name", "Ada"}, {"last_name", "Byron"}}}});
  orders.push_back({{"total_price", 0.25}, {"customer", {{"last_name", "Solo"}}}});
  const json record = ShopifyAdapter::map("Shop", "EUR", orders, 4, "2026-03-01T09:30:00Z");
  EXPECT_EQ(record["metrics"]["sales"], (json{{"total", 6.38}, {"orders", 8}}));
  EXPECT_EQ(record["metrics"]["fulfil"], (json{{"count", 4}}));
  const json& latest = record["metrics"]["latest"];
  ASSERT_EQ(latest.size(), 5u);
  std::vector<std::string> names;
  for (const auto& o : latest) names.push_back(o["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"#101", "#103", "#100", "#102", "#104"}));
  EXPECT_EQ(latest[0], (json{{"name", "#101"}, {"total", 1.0}, {"customer", ""}}));
  EXPECT_EQ(record["updatedBy"], "Tavix (Shopify API)");

  const json none = ShopifyAdapter::map("Shop", "GBP", json::array(), std::nullopt, "t");
  EXPECT_EQ(none["metrics"], (json{{"sales", {{"total", 0.0}, {"orders", 0}}}, {"latest", json::array()}}));
  // Customers' names, missing totals.
  const json two = ShopifyAdapter::map("S", "GBP", json::array({orders[7], orders[8], json{{"name", 7}}}), 0, "t");
  EXPECT_EQ(two["metrics"]["latest"][0]["customer"], "Ada Byron");
  EXPECT_EQ(two["metrics"]["latest"][1]["customer"], "Solo");
  EXPECT_EQ(two["metrics"]["latest"][2], (json{{"name", ""}, {"total", 0.0}, {"customer", ""}}));
}

TEST(ShopifyAdapter, TodayStartsAtLocalMidnightAcrossAClockChange) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/London", 1);
  tzset();
  using std::chrono::seconds;
  const auto at = [](long long s) { return std::chrono::system_clock::time_point(seconds(s)); };
  // 2026-03-29 is the spring change in London: 01:00 GMT becomes 02:00 BST.
  EXPECT_EQ(ShopifyAdapter::startOfToday(at(1774778400)), "2026-03-29T00:00:00Z");  // 11:00 BST
  EXPECT_EQ(ShopifyAdapter::startOfToday(at(1774857600)), "2026-03-29T23:00:00Z");  // 09:00 BST next day
  EXPECT_EQ(ShopifyAdapter::startOfToday(at(1772357400)), "2026-03-01T00:00:00Z");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ShopifyAdapter, TestOpensTheShopWithOneRequestAndFetchReadsThree) {
  FakeHttp http;
  bool countFails = false;
  http.responder = [&](const HttpRequest& r) {
    if (r.url.find("/shop.json") != std::string::npos) return answer({{"shop", {{"name", "Tea Co"}}}});
    if (r.url.find("/orders/count.json") != std::string::npos) {
      return countFails ? answer(500, "{}") : answer({{"count", 2}});
    }
    return answer({{"orders", json::array({{{"name", "#1"}, {"total_price", "12.50"}}})}});
  };
  testing::AdapterHarness h(http);
  const json cfg = {{"domain", "teaco"}};
  EXPECT_EQ(h.run(ShopifyAdapter::run, true, cfg, "shpat_1").value, (json{{"testMessage", "Connected to Tea Co."}}));
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].url, "https://teaco.myshopify.com/admin/api/2026-07/shop.json");
  EXPECT_EQ(http.requests()[0].headers,
            (HttpHeaders{{"X-Shopify-Access-Token", "shpat_1"}, {"Accept", "application/json"}}));

  const SalesOutcome fetched = h.run(ShopifyAdapter::run, false, cfg, "shpat_1");
  ASSERT_TRUE(fetched.good()) << *fetched.failure;
  EXPECT_EQ(fetched.value["currency"], "GBP");
  EXPECT_EQ(fetched.value["shopName"], "Tea Co");
  EXPECT_EQ(fetched.value["metrics"]["sales"]["total"], 12.5);
  EXPECT_EQ(fetched.value["metrics"]["fulfil"]["count"], 2);
  EXPECT_EQ(fetched.value["fetchedAt"], "2026-03-01T09:30:00Z");
  const auto sent = http.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].url,
            "https://teaco.myshopify.com/admin/api/2026-07/orders.json?status=any&created_at_min=" +
                ShopifyAdapter::startOfToday(testing::fixedNow()) +
                "&limit=250&fields=id,name,total_price,currency,created_at,cancelled_at,customer");
  EXPECT_EQ(sent[3].url,
            "https://teaco.myshopify.com/admin/api/2026-07/orders/count.json?status=open&fulfillment_status=unfulfilled");

  countFails = true;
  const SalesOutcome noCount = h.run(ShopifyAdapter::run, false, cfg);
  ASSERT_TRUE(noCount.good());
  EXPECT_FALSE(noCount.value["metrics"].contains("fulfil"));
}

TEST(ShopifyAdapter, ReadsTodaysOrdersPageAfterPageOnTheStoreOnlyUpToTheCap) {
  const std::string store = "https://teaco.myshopify.com/admin/api/2026-07";
  int lastPage = 0;
  std::string nextHost = store;
  FakeHttp http;
  http.responder = [&](const HttpRequest& r) {
    if (r.url.find("/shop.json") != std::string::npos) return answer({{"shop", {{"name", "Tea Co"}}}});
    if (r.url.find("/count.json") != std::string::npos) return answer({{"count", 0}});
    const auto at = r.url.find("page_info=");
    const int page = at == std::string::npos ? 1 : std::stoi(r.url.substr(at + 10));
    HttpResponse orders = answer({{"orders", json::array({{{"name", "#" + std::to_string(page)}, {"total_price", "2"}}})}});
    if (page < lastPage) {
      // Shopify's link keeps the fields list, commas and all.
      orders.headers.emplace_back(
          "Link", "<" + nextHost + "/orders.json?limit=250&fields=id,name&page_info=" + std::to_string(page + 1) +
                      ">; rel=\"next\"");
    }
    return orders;
  };
  testing::AdapterHarness h(http);
  const json cfg = {{"domain", "teaco"}};
  const auto ordersRead = [&] { return http.requestsTo("/orders.json").size(); };
  const struct {
    int lastPage;
    std::string nextHost;
    std::size_t requests;
    int orders;
    bool capLogged;
  } cases[] = {
      {1, store, 1, 1, false},
      {3, store, 3, 3, false},
      {1000, store, 20, 20, true},
      // The token never goes to another host, whatever the link says.
      {3, "https://collector.example/admin/api/2026-07", 1, 1, false},
      {3, "http://teaco.myshopify.com/admin/api/2026-07", 1, 1, false},
  };
  for (const auto& c : cases) {
    lastPage = c.lastPage;
    nextHost = c.nextHost;
    const std::size_t before = ordersRead();
    testing::LogTail log;
    const SalesOutcome fetched = h.run(ShopifyAdapter::run, false, cfg, "shpat_1");
    ASSERT_TRUE(fetched.good()) << *fetched.failure;
    EXPECT_EQ(ordersRead() - before, c.requests) << c.lastPage << " " << c.nextHost;
    EXPECT_EQ(fetched.value["metrics"]["sales"], (json{{"total", 2.0 * c.orders}, {"orders", c.orders}}));
    const auto capLine = log.lines("sales: shopify read 20 pages");
    EXPECT_EQ(capLine.size(), c.capLogged ? 1u : 0u);
    if (c.capLogged && !capLine.empty()) {
      EXPECT_EQ(capLine[0], "sales: shopify read 20 pages of orders (20); today's later orders are left out");
    }
  }
  for (const auto& r : http.requests()) EXPECT_TRUE(r.url.starts_with(store)) << r.url;
}

TEST(ShopifyAdapter, UnexpectedAnswersAndFailuresEndTheRun) {
  FakeHttp http;
  HttpResponse shop = answer({{"shop", {{"name", "S"}}}});
  HttpResponse orders;
  http.responder = [&](const HttpRequest& r) { return r.url.find("/shop.json") != std::string::npos ? shop : orders; };
  testing::AdapterHarness h(http);
  const json cfg = {{"domain", "s"}};
  const struct {
    HttpResponse shop;
    HttpResponse orders;
    std::string failure;
  } cases[] = {
      {answer(401, "{}"), answer({}), "The key was refused (401). Check it and try again."},
      {answer(json::array()), answer({}), "Unexpected answer from Shopify."},
      {answer({{"shop", "x"}}), answer({}), "Unexpected answer from Shopify."},
      {answer({{"shop", json::object()}}), answer({{"orders", json::array({1})}}), "Unexpected orders answer from Shopify."},
      {answer({{"shop", json::object()}}), answer({{"orders", json::object()}}), "Unexpected orders answer from Shopify."},
      {answer({{"shop", json::object()}}), answer(404, "{}"), "Not found (404). Check the address or account id."},
  };
  for (const auto& c : cases) {
    shop = c.shop;
    orders = c.orders;
    EXPECT_EQ(h.run(ShopifyAdapter::run, false, cfg).failure, c.failure);
  }
}

}  // namespace
}  // namespace tavix

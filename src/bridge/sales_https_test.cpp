// The page's "sales", "metaRefresh" and "emailRefresh" commands through the
// real dispatcher and the real sources, against a loopback HTTPS server that
// answers for the services' own host names.

#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "core/json_text.h"
#include "platform/http_curl.h"
#include "tests/shell_harness.h"
#include "sources/sales/tavix_live_adapter.h"
#include "sources/sales/website_sales_adapter.h"
#include "tests/https_server.h"
#include "tests/sales_routes.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::HttpsServer;
using testing::sales_routes::route;

// Runs the page's commands end to end: a dispatcher on top of the shell harness, the sales sources
// under it, and a loopback server that answers them. Each test starts after "ready" was handled
// and then goes through command(). The objects hold raw pointers to one another, so the order in
// which they are made and torn down matters.
class SalesHttps : public ::testing::Test {
 protected:
  SalesHttps() {
    server.setHandler(route);
    SalesEnv env;
    env.http = &http;
    // Both clients are the same object, so source fetches and webhook posts land in the one
    // request list that requestsTo() and the tests read.
    env.webhookHttp = &http;
    // One second keeps the /slow case short: it has to run into this timeout, well inside the ten
    // seconds command() waits.
    env.timeoutSeconds = 1;
    sales = makeSalesAPI(std::move(env));
    h = std::make_unique<testing::ShellHarness>(true, nullptr, sales.get());
    dispatcher = std::make_unique<Dispatcher>(*h->app);
    dispatcher->handle({{"cmd", "ready"}});
    h->settle();
  }
  // The dispatcher refers to the harness's app, and the harness was given sales as a raw pointer,
  // so they go in that order while sales, http and server are still alive.
  ~SalesHttps() override {
    dispatcher.reset();
    h.reset();
  }

  // Sends a "sales" command and waits for the page's next reply of that type.
  json command(json message, const std::string& replyType = "salesResult") {
    // A message without "cmd" is taken as a "sales" command; the webhook test names its own.
    message["cmd"] = message.contains("cmd") ? message["cmd"] : json("sales");
    // Counted before sending, so that an earlier reply of the same type can't pass for the new
    // one. On a timeout the expectation fails but the test goes on with whatever reply came last.
    const int before = h->count(replyType);
    dispatcher->handle(message);
    EXPECT_TRUE(MainThread::runUntil([&] { return h->count(replyType) > before; }, std::chrono::seconds(10)))
        << message.dump();
    return h->last(replyType);
  }
  // Waits for "salesKeys", so the key has been dealt with before the next command uses it.
  void setKey(const std::string& source, const std::string& key) {
    command({{"op", "setKey"}, {"source", source}, {"key", key}}, "salesKeys");
  }
  std::size_t requestsTo(const std::string& host) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.host == host;
    return n;
  }

  // Declared first because http reads the certificate file and the address from it; being
  // destroyed in reverse order, it also outlives the client and the sources.
  HttpsServer server{testing::sales_routes::hosts};
  CurlHttp http{{server.caFile(), server.connectTo(), 5}};
  std::unique_ptr<SalesAPI> sales;
  std::unique_ptr<testing::ShellHarness> h;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(SalesHttps, ShopifyTestAndFetch) {
  // The spaces around the key must be gone by the time it is sent, or the server would not accept
  // it.
  setKey("shopify", " shpat_good ");
  EXPECT_EQ(command({{"op", "test"}, {"source", "shopify"}, {"cfg", {{"domain", "TeaCo"}}}}),
            (json{{"source", "shopify"}, {"op", "test"}, {"ok", true}, {"message", "Connected to Tea Co."},
                  {"data", {{"testMessage", "Connected to Tea Co."}}}}));
  // The test before wrote the domain as "TeaCo" and this one as "teaco"; both have to reach the
  // same shop.
  const json fetched = command({{"op", "fetch"}, {"source", "shopify"}, {"cfg", {{"domain", "teaco"}}}});
  EXPECT_EQ(fetched["message"], "Updated.");
  EXPECT_EQ(fetched["data"]["metrics"]["sales"], (json{{"total", 42.5}, {"orders", 2}}));
  EXPECT_EQ(fetched["data"]["metrics"]["latest"][0]["name"], "#1002");
  EXPECT_EQ(fetched["data"]["metrics"]["fulfil"]["count"], 3);

  // A redirect is reported as its status instead of being followed; the count at the end shows
  // that the key went nowhere else.
  const json moved = command({{"op", "test"}, {"source", "shopify"}, {"cfg", {{"domain", "moved"}}}});
  EXPECT_EQ(moved["message"], "The server answered 302.");
  setKey("shopify", "shpat_wrong");
  EXPECT_EQ(command({{"op", "fetch"}, {"source", "shopify"}, {"cfg", {{"domain", "teaco"}}}})["message"],
            "The key was refused (401). Check it and try again.");
  EXPECT_EQ(requestsTo("evil.example"), 0u);
}

TEST_F(SalesHttps, MetaTestAndFetch) {
  setKey("meta", "meta-good");
  EXPECT_EQ(command({{"op", "test"}, {"source", "meta"}, {"cfg", {{"adAccount", "act_77"}}}})["message"],
            "Connected to Acme Ads.");
  // The account is accepted with its "act_" prefix, as above, and as a bare number with spaces
  // around it.
  const json data = command({{"op", "fetch"}, {"source", "meta"}, {"cfg", {{"adAccount", " 77 "}}}})["data"];
  EXPECT_EQ(data["currency"], "USD");
  // Whole objects are compared, so an extra field fails too. JSON numbers compare by value: 5400
  // and 5400.0 are equal here.
  EXPECT_EQ(data["today"], (json{{"spend", 21.4}, {"impressions", 5400.0}, {"clicks", 130.0}, {"purchases", 3.0},
                                 {"revenue", 240.5}}));
  EXPECT_EQ(data["last7"], (json{{"spend", 160.0}, {"purchases", 3.0}}));
  EXPECT_EQ(data["daily"].size(), 14u);
  EXPECT_EQ(data["campaigns"][0], (json{{"name", "Spring sale"}, {"spend7", 80.1}, {"status", "active"},
                                        {"revenue7", 240.5}}));
  EXPECT_EQ(command({{"op", "test"}, {"source", "meta"}, {"cfg", {{"adAccount", "666"}}}})["message"],
            "The server answered 302.");
  EXPECT_EQ(requestsTo("evil.example"), 0u);
}

TEST_F(SalesHttps, WebsiteFeedAnswersCachesAndRefusesToCarryItsKeyAway) {
  setKey("website", "web-good");
  // No scheme and no path: the adapter has to complete the address by itself.
  const json cfg = {{"url", "shop.example"}};
  EXPECT_EQ(command({{"op", "test"}, {"source", "website"}, {"cfg", cfg}})["message"],
            "Connected to shop.example: 87 orders in total.");
  // A test reads the feed but must leave no cache behind; the fetch below is what fills it.
  EXPECT_FALSE(WebsiteSalesAdapter::loadCache());
  const json fetched = command({{"op", "fetch"}, {"source", "website"}, {"cfg", cfg}});
  EXPECT_EQ(fetched["data"]["summary"], (json{{"gross", 12345.0}, {"orders", 87}}));
  // The reply can arrive before the file is written, hence the polling. The file holds exactly the
  // compact text of the reply's data.
  EXPECT_TRUE(MainThread::runUntil(
      [&] { return JsonText::readFile(WebsiteSalesAdapter::cachePath()) == JsonText::compact(fetched["data"]); },
      std::chrono::seconds(5)));
  EXPECT_EQ(command({{"op", "cached"}, {"source", "website"}})["data"], fetched["data"]);

  // The good key stays in place, so the address alone decides each answer. The last case shows
  // that a 404 names the usual feed path, not the typed /nothing-here, and leaves out the query.
  const struct {
    const char* url;
    std::string message;
  } cases[] = {
      {"https://shop.example/same", "Connected to shop.example: 87 orders in total."},
      {"https://shop.example/away", "The server answered 302."},
      {"https://shop.example/page", "That address is a web page, not a data feed. Check the address."},
      {"https://shop.example/forbidden",
       "shop.example accepted the key but won't share the sales figures with it (403). Ask for a key with access to "
       "the sales feed."},
      {"https://shop.example/busy", "Too many requests (429). It will try again later."},
      {"https://shop.example/slow", "shop.example didn't answer in time."},
      {"https://shop.example/nothing-here?ref=gone",
       "No sales feed at https://shop.example/api/v1/sales/metrics (404). Check the address; the usual one is "
       "https://shop.example/api/v1/sales/metrics."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command({{"op", "test"}, {"source", "website"}, {"cfg", {{"url", c.url}}}})["message"], c.message)
        << c.url;
  }
  EXPECT_EQ(requestsTo("evil.example"), 0u);
  EXPECT_EQ(requestsTo("www.shop.example"), 1u);  // the redirect within the site, key and all
  // A refused fetch must not empty or overwrite the cache, which is read again below.
  setKey("website", "web-wrong");
  EXPECT_EQ(command({{"op", "fetch"}, {"source", "website"}, {"cfg", cfg}})["message"],
            "shop.example refused the key (401): the saved feed key is wrong or has changed. Paste the right key, "
            "press Replace, then Test again.");
  EXPECT_EQ(command({{"op", "cached"}, {"source", "website"}})["data"], fetched["data"]);  // the last good one
}

TEST_F(SalesHttps, LiveFeedFetchesLogsAndCaches) {
  setKey("tavix-live", "live-good");
  testing::LogTail log;
  // The address carries a "key" in its query. Neither the path the server records nor the log line
  // may contain it.
  const json fetched = command({{"op", "fetch"}, {"source", "tavix-live"}, {"cfg", {{"url", "https://stats.example/api/stats/tavix?key=leak"}}}});
  EXPECT_EQ(fetched["data"]["summary"], (json{{"orders", 12}, {"gross", 1234.5}, {"waitlist", 40}}));
  // Polled for the same reason as the website cache: the reply doesn't wait for the write.
  EXPECT_TRUE(MainThread::runUntil([&] { return TavixLiveAdapter::loadCache() == fetched["data"]; },
                                   std::chrono::seconds(5)));
  EXPECT_EQ(server.requests().back().path, "/api/stats/tavix");
  // Exactly one line is expected for the fetch. Periods without a figure are written as null, not
  // dropped.
  EXPECT_EQ(log.lines("sales: tavix-live"),
            (std::vector<std::string>{"sales: tavix-live fetch OK (HTTP 200) orders=12 gross=1234.5 waitlist=40 "
                                      "visitors today=310/920 7d=null 30d=null"}));
  EXPECT_EQ(command({{"op", "test"}, {"source", "tavix-live"}, {"cfg", {{"url", "https://stats.example/away"}}}})["message"],
            "The server answered 302.");
  EXPECT_EQ(requestsTo("evil.example"), 0u);
}

TEST_F(SalesHttps, RefreshWebhooksPostToTheStoredAddress) {
  Settings::setCurrent({{"setupDone", true},
                        {"panelOpts", {{"meta", {{"refreshWebhook", "https://hooks.example/meta"}}},
                                       {"email", {{"refreshWebhook", "https://hooks.example/mail"}}}}}});
  // Just the Meta key is stored. The e-mail refresh has an address in the settings but no key, and
  // answers "missing".
  Keychain::set("meta-refresh-key", "hook-key");
  EXPECT_EQ(command({{"cmd", "metaRefresh"}, {"lastUpdatedAt", "x"}}, "metaRefresh"), (json{{"ok", true}}));
  EXPECT_EQ(h->last("toast"), (json{{"text", "Refreshing Meta\u2026"}}));
  // The address in the message must be ignored: the one that counts is in the settings.
  EXPECT_EQ(command({{"cmd", "emailRefresh"}, {"url", "https://evil.example/"}}, "emailRefresh"),
            (json{{"ok", false}, {"missing", true}}));
  // Still the Meta post although the e-mail command ran after it, so that one sent nothing.
  const auto posted = server.requests().back();
  EXPECT_EQ(posted.path, "/meta");
  EXPECT_EQ(posted.header("Authorization"), "Bearer hook-key");
  EXPECT_EQ(json::parse(posted.body)["event"], "meta-refresh");
  EXPECT_EQ(requestsTo("evil.example"), 0u);
}

}  // namespace
}  // namespace tavix

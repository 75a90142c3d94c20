// The page's business-source messages through the real dispatcher, the
// sales hand-over and the real business sources on the real HTTPS client,
// against a loopback server that answers for the services' own host names.

#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "core/keychain.h"
#include "platform/http_curl.h"
#include "sources/business/business_ids.h"
#include "sources/business/business_sources.h"
#include "sources/sales/sales_cache.h"
#include "tests/business_routes.h"
#include "tests/https_server.h"
#include "tests/shell_harness.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::HttpsServer;
namespace routes = testing::business_routes;

class BusinessHttps : public ::testing::Test {
 protected:
  BusinessHttps() {
    server.setHandler(routes::route);
    SalesEnv env;
    env.http = &http;
    env.timeoutSeconds = 1;
    env.business = [this](const json& m, const Reply& r) { business.handle(m, r); };
    sales = makeSalesAPI(std::move(env));
    h = std::make_unique<testing::ShellHarness>(true, nullptr, sales.get());
    dispatcher = std::make_unique<Dispatcher>(*h->app);
    h->setPageReady(true);
  }
  ~BusinessHttps() override {
    dispatcher.reset();
    h.reset();
  }

  // Sends a "sales" command and waits for the page's next reply of that type.
  json command(json message, const std::string& replyType = "srcResult") {
    message["cmd"] = "sales";
    const int before = h->count(replyType);
    dispatcher->handle(message);
    EXPECT_TRUE(MainThread::runUntil([&] { return h->count(replyType) > before; }, std::chrono::seconds(10)))
        << message.dump();
    return h->last(replyType);
  }
  json source(const char* op, const char* kind, const char* src, json extra = json::object()) {
    json m = {{"op", op}, {"kind", kind}, {"biz", "acme"}, {"source", src}};
    m.update(extra);
    return command(m);
  }
  void setKey(const char* kind, const char* src, const char* key) {
    command({{"op", "setKey"}, {"kind", kind}, {"biz", "acme"}, {"source", src}, {"key", key}});  // its "srcResult" comes after "srcKeys"
  }

  HttpsServer server{routes::hosts};
  CurlHttp http{{server.caFile(), server.connectTo(), 5}};
  BusinessSources business{BusinessEnv{&http, nullptr, 1.0}};
  std::unique_ptr<SalesAPI> sales;
  std::unique_ptr<testing::ShellHarness> h;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(BusinessHttps, StripeAndPolarTestFetchAndCache) {
  setKey("sales", "stripe", "rk_live_good");
  EXPECT_EQ(source("test", "sales", "stripe")["message"], "Connected to Stripe. Charges and balance readable.");
  const json stripe = source("fetch", "sales", "stripe");
  ASSERT_EQ(stripe["ok"], true) << stripe;
  EXPECT_EQ(stripe["data"]["summary"]["orders"], 3) << "two pages, the second after ch_2";
  EXPECT_EQ(stripe["data"]["summary"]["gross"], 77.5);
  EXPECT_EQ(stripe["data"]["summary"]["refunds"], 5.0);
  EXPECT_EQ(stripe["data"]["currency"], "GBP");
  EXPECT_EQ(SalesCache::load(Universal::cachePath("sales", "acme", "stripe")), stripe["data"]);

  setKey("sales", "stripe", "rk_live_wrong");
  const json refused = source("fetch", "sales", "stripe");
  EXPECT_EQ(refused["state"], "key_invalid");
  EXPECT_EQ(SalesCache::load(Universal::cachePath("sales", "acme", "stripe")), stripe["data"]) << "the last good record stays";

  setKey("sales", "polar", "polar_good");
  EXPECT_EQ(source("test", "sales", "polar")["message"], "Connected to Polar: 2 orders in total.");
  const json polar = source("fetch", "sales", "polar");
  EXPECT_EQ(polar["data"]["summary"]["gross"], 39.98);
  EXPECT_EQ(polar["data"]["currency"], "USD");
}

TEST_F(BusinessHttps, CloudflareAndPlausibleTestFetchAndFail) {
  const json cf = {{"cfg", {{"accountId", routes::cfAccount}, {"siteTag", routes::cfSite}}}};
  setKey("visits", "cloudflare", "cf_wrong");
  EXPECT_EQ(source("test", "visits", "cloudflare", cf)["message"],
            "Cloudflare didn't accept the token. Check it's the right one (Account Analytics: Read) and hasn't expired.");
  setKey("visits", "cloudflare", "cf_good");
  EXPECT_EQ(source("test", "visits", "cloudflare", cf)["message"],
            "Connected to Cloudflare: acme.example, 120 visits in the last 30 days.");
  const json fetched = source("fetch", "visits", "cloudflare", cf);
  EXPECT_EQ(fetched["data"]["last30"], (json{{"visitors", 120}, {"pageviews", 300}}));
  EXPECT_EQ(fetched["data"]["history"].size(), 30u);
  const json other = source("test", "visits", "cloudflare",
                            {{"cfg", {{"accountId", std::string(32, 'e')}, {"siteTag", routes::cfSite}}}});
  EXPECT_EQ(other["state"], "not_found");

  setKey("visits", "plausible", "pl_good");
  const json site = {{"cfg", {{"site", "https://acme.example/"}}}};
  EXPECT_EQ(source("test", "visits", "plausible", site)["message"],
            "Connected to Plausible: acme.example, 512 visitors in the last 30 days.");
  const json visits = source("fetch", "visits", "plausible", site);
  EXPECT_EQ(visits["data"]["today"], (json{{"visitors", 21}, {"pageviews", 63}}));
  EXPECT_EQ(visits["data"]["history"].size(), 30u);
  EXPECT_EQ(visits["data"]["topReferrers"][0]["name"], "Google");
  EXPECT_EQ(source("test", "visits", "plausible", {{"cfg", {{"site", "nosuch.example"}}}})["message"],
            "Couldn't find that site in Plausible. Check the domain.");
  const json stalled = source("fetch", "visits", "plausible", {{"cfg", {{"site", "stall.example"}}}});
  EXPECT_EQ(stalled["state"], "busy");
  EXPECT_EQ(stalled["message"], "Plausible is busy (no answer in time).");
}

}  // namespace
}  // namespace tavix

// The "sales" message through the real sources on a fake HTTP client and an
// in-memory keychain.

#include <gtest/gtest.h>

#include "core/keychain.h"
#include "core/settings.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "sources/sales/adapter_harness.h"
#include "sources/sales/sales_api.h"
#include "sources/sales/tavix_live_adapter.h"
#include "sources/sales/website_sales_adapter.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

class BuiltInSalesTest : public ::testing::Test {
 protected:
  BuiltInSalesTest() {
    Keychain::useStoreForTesting(&secrets);
    Settings::setCurrent(json::object());
    SalesEnv env;
    env.http = &http;
    env.webhookHttp = &http;
    env.now = testing::fixedNow;
    env.business = [this](const json& m, const Reply&) { business.push_back(m); };
    sales = makeSalesAPI(std::move(env));
  }
  ~BuiltInSalesTest() override {
    sales.reset();
    Keychain::useStoreForTesting(nullptr);
  }

  Reply reply() {
    return [this](const std::string& type, const json& data) { replies.push_back({{"type", type}, {"data", data}}); };
  }
  // Sends the message; waits for `expected` replies in all.
  std::vector<json> send(const json& message, std::size_t expected = 1) {
    replies.clear();
    sales->handle(message, reply());
    MainThread::runUntil([&] { return replies.size() >= expected; }, std::chrono::seconds(10));
    return replies;
  }
  // Cache files are written off the main thread: waits for the record.
  static bool cacheHolds(std::optional<json> (*load)(), const json& record) {
    return MainThread::runUntil([&] { return load() == record; }, std::chrono::seconds(5));
  }
  void store(const std::string& account, const std::string& value, bool locked = false) {
    secrets.add(Keychain::base(account), value, locked);
  }

  FakeSecretStore secrets;
  FakeHttp http;
  std::vector<json> business;
  std::vector<json> replies;
  std::unique_ptr<SalesAPI> sales;
};

TEST_F(BuiltInSalesTest, KeyStatesSavesAndRemovals) {
  EXPECT_EQ(send({{"op", "status"}}), (std::vector<json>{{{"type", "salesKeys"},
                                                          {"data", {{"shopify", false}, {"meta", false},
                                                                    {"website", false}, {"tavix-live", false}}}}}));
  testing::LogTail log;
  const auto saved = send({{"op", "setKey"}, {"source", "website"}, {"key", "  wk-1\n"}});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["data"]["website"], true);
  EXPECT_EQ(Keychain::get("sales-website-key"), "wk-1");
  for (const json& ignored : {json{{"op", "setKey"}, {"source", "website"}, {"key", " \n "}},
                              json{{"op", "setKey"}, {"source", "stripe"}, {"key", "k"}},
                              json{{"op", "setKey"}, {"source", "meta"}, {"key", 5}},
                              json{{"op", "clearKey"}, {"source", "nope"}}, json{{"op", "dance"}, {"source", "meta"}},
                              json{{"op", "cached"}, {"source", "shopify"}}, json{{"op", "fetch"}, {"source", "x"}}}) {
    EXPECT_TRUE(send(ignored, 0).empty()) << ignored.dump();
  }
  EXPECT_EQ(Keychain::get("sales-website-key"), "wk-1");
  send({{"op", "setKey"}, {"source", "meta"}, {"key", "mt"}});
  EXPECT_EQ(Keychain::get("meta-token"), "mt");
  const auto removed = send({{"op", "clearKey"}, {"source", "website"}});
  EXPECT_EQ(removed.at(0)["data"]["website"], false);
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: key saved for website",
                                                            "sales: key saved for meta",
                                                            "sales: key removed for website"}));
}

TEST_F(BuiltInSalesTest, AKeyTheKeyringWouldNotTakeIsNotLoggedAsSaved) {
  secrets.storeStatus = SecretStatus::notAvailable;
  testing::LogTail log;
  const auto answered = send({{"op", "setKey"}, {"source", "shopify"}, {"key", "shpat_1"}});
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["data"]["shopify"], false);
  const auto lines = log.lines("sales: ");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "sales: key saved for shopify"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "sales: key save failed for shopify"), 1);
}

TEST_F(BuiltInSalesTest, UnreadableKeysAreNamedWithTheirStatus) {
  store("sales-shopify-key", "s");
  store("meta-token", "m", /*locked=*/true);
  store("sales-tavix-live-key", "l", /*locked=*/true);
  testing::LogTail log;
  const json data = send({{"op", "status"}}).at(0)["data"];
  EXPECT_EQ(data, (json{{"shopify", true}, {"meta", false}, {"website", false}, {"tavix-live", false},
                        {"_errors", {{"meta", SecretStatus::interactionNotAllowed}}}}));
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: key unreadable [\"meta\": -25308] (OSStatus)"}));

  Settings::setCurrent({{"panelOpts", {{"shopify", {{"businesses", {{{"source", "tavix-live"}}}}}}}}});
  EXPECT_EQ(send({{"op", "status"}}).at(0)["data"]["_errors"],
            (json{{"meta", -25308}, {"tavix-live", -25308}}));

  const auto notAttempted = send({{"op", "test"}, {"source", "meta"}, {"cfg", {{"adAccount", "1"}}}});
  EXPECT_EQ(notAttempted.at(0)["data"],
            (json{{"source", "meta"}, {"op", "test"}, {"ok", false},
                  {"message", "Your saved key can't be read on this computer. Re-enter your key in Settings."}}));
  EXPECT_EQ(send({{"op", "fetch"}, {"source", "website"}}).at(0)["data"]["message"], "No key saved yet.");
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(BuiltInSalesTest, BusinessMessagesAreHandedOnUnchanged) {
  const json messages[] = {{{"op", "status"}, {"biz", nullptr}}, {{"op", "srcStatus"}}, {{"op", "forgetBiz"}, {"x", 1}}};
  for (const auto& m : messages) EXPECT_TRUE(send(m, 0).empty());
  EXPECT_EQ(business, std::vector<json>(std::begin(messages), std::end(messages)));
}

TEST_F(BuiltInSalesTest, FetchesCacheTheWebsiteAndLiveRecordsAndTestsDoNot) {
  store("sales-website-key", "wk");
  store("sales-tavix-live-key", "lk");
  http.responder = [](const HttpRequest& r) {
    if (r.url.starts_with("https://stats.example")) {
      return answer({{"summary", {{"orders", 12}, {"gross", 1234.5}}}, {"visitors", {{"today", {{"visitors", 3}}}}}});
    }
    return answer({{"summary", {{"totalOrders", 2}}}});
  };
  const json website = {{"op", "test"}, {"source", "website"}, {"cfg", {{"url", "shop.example"}}}};
  const auto tested = send(website);
  EXPECT_EQ(tested.at(0)["data"]["message"], "Connected to shop.example: 2 orders in total.");
  EXPECT_EQ(WebsiteSalesAdapter::loadCache(), std::nullopt);
  EXPECT_TRUE(send({{"op", "cached"}, {"source", "website"}}, 0).empty());

  json fetch = website;
  fetch["op"] = "fetch";
  const json fetched = send(fetch).at(0)["data"];
  EXPECT_EQ(fetched["message"], "Updated.");
  EXPECT_EQ(fetched["ok"], true);
  EXPECT_EQ(fetched["data"]["fetchedAt"], "2026-03-01T09:30:00Z");
  EXPECT_TRUE(cacheHolds(WebsiteSalesAdapter::loadCache, fetched["data"]));
  EXPECT_EQ(send({{"op", "cached"}, {"source", "website"}}).at(0)["data"],
            (json{{"source", "website"}, {"op", "cached"}, {"ok", true}, {"message", ""}, {"data", fetched["data"]}}));

  testing::LogTail log;
  const json live = send({{"op", "fetch"}, {"source", "tavix-live"}, {"cfg", {{"url", "stats.example"}}}}).at(0)["data"];
  EXPECT_EQ(live["ok"], true);
  EXPECT_TRUE(cacheHolds(TavixLiveAdapter::loadCache, live["data"]));
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: tavix-live fetch OK (HTTP 200) orders=12 "
                                                            "gross=1234.5 waitlist=- visitors today=3/- 7d=null 30d=null"}));

  // A failed fetch leaves the last good cache.
  http.responder = [](const HttpRequest&) { return answer(500, "{}"); };
  log.mark();
  EXPECT_EQ(send(fetch).at(0)["data"]["message"], "The server answered 500.");
  EXPECT_EQ(WebsiteSalesAdapter::loadCache(), fetched["data"]);
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: website fetch failed: The server answered 500."}));
}

TEST_F(BuiltInSalesTest, RepliesOfARunComeAfterHandleReturns) {
  store("sales-shopify-key", "t");
  bool returned = false;
  bool replyBeforeReturn = false;
  sales->handle({{"op", "test"}, {"source", "shopify"}, {"cfg", {{"domain", ""}}}},
                [&](const std::string&, const json&) {
                  replyBeforeReturn = !returned;
                  replies.push_back(nullptr);
                });
  returned = true;
  ASSERT_TRUE(MainThread::runUntil([&] { return !replies.empty(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(replyBeforeReturn);
}

TEST_F(BuiltInSalesTest, LiveSyncOnlyWhileTheFeedIsInUse) {
  store("sales-tavix-live-key", "lk");
  http.responder = [](const HttpRequest&) { return answer({{"summary", {{"orders", 1}}}}); };
  testing::LogTail log;
  sales->syncLive("timer", reply());
  MainThread::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(log.lines("sales: ").empty());

  Settings::setCurrent({{"panelOpts", {{"shopify", {{"businesses", {{{"source", "tavix-live"}, {"url", "s.example/x"}}}}}}}}});
  sales->syncLive("launch", reply());
  ASSERT_TRUE(MainThread::runUntil([&] { return !replies.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(replies[0]["data"]["source"], "tavix-live");
  EXPECT_EQ(http.requests().at(0).url, "https://s.example/x");
  EXPECT_EQ(log.lines("sales: ").at(0), "sales: tavix-live fetch requested (launch)");
}

}  // namespace
}  // namespace tavix

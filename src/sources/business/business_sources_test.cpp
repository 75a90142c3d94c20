// The business dispatcher through a fake HTTP client and an in-memory
// keychain: replies, their order, key states, vetting, caches.

#include "sources/business/business_sources.h"

#include <gtest/gtest.h>

#include "core/keychain.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "sources/business/business_harness.h"
#include "sources/business/business_ids.h"
#include "sources/sales/sales_cache.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

class BusinessSourcesTest : public ::testing::Test {
 protected:
  BusinessSourcesTest() {
    Keychain::useStoreForTesting(&secrets);
    sources = std::make_unique<BusinessSources>(BusinessEnv{&http, testing::fixedNow, 10.0});
  }
  ~BusinessSourcesTest() override {
    sources.reset();
    Keychain::useStoreForTesting(nullptr);
  }

  // Sends the message; waits for `expected` replies in all.
  std::vector<json> send(const json& message, std::size_t expected = 1) {
    replies.clear();
    sources->handle(message, [this](const std::string& type, const json& data) {
      replies.push_back({{"type", type}, {"data", data}});
    });
    MainThread::runUntil([&] { return replies.size() >= expected; }, std::chrono::seconds(10));
    MainThread::runUntil([] { return false; }, std::chrono::milliseconds(expected == 0 ? 50 : 0));
    return replies;
  }
  void store(const std::string& account, const std::string& value, bool locked = false) {
    secrets.add(Keychain::base(account), value, locked);
  }

  FakeSecretStore secrets;
  FakeHttp http;
  std::unique_ptr<BusinessSources> sources;
  std::vector<json> replies;
};

TEST_F(BusinessSourcesTest, KeyStatesOfThePairsItAccepts) {
  store("sales-acme-stripe-key", "rk_live_1");
  store("visits-acme-plausible-key", "p", /*locked=*/true);
  const json pairs = {"sales:Acme:stripe", "visits:acme:plausible", "visits:acme:json", "Sales:acme:stripe",
                      "sales::stripe",     "sales:acme:shopify",    "sales:-acme:polar", "sales:acme:polar:x"};
  const auto got = send({{"op", "srcStatus"}, {"pairs", pairs}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["type"], "srcKeys");
  EXPECT_EQ(got[0]["data"], (json{{"sales:Acme:stripe", true},
                                  {"visits:acme:plausible", SecretStatus::interactionNotAllowed},
                                  {"visits:acme:json", false}}));
  EXPECT_EQ(send({{"op", "srcStatus"}}).at(0)["data"], json::object());
  // A list with anything but texts in it counts as empty.
  EXPECT_EQ(send({{"op", "srcStatus"}, {"pairs", {"sales:acme:stripe", 7}}}).at(0)["data"], json::object());
}

TEST_F(BusinessSourcesTest, SetKeyVetsStoresAndAnswersKeysAfterTheResult) {
  testing::LogTail log;
  const auto saved = send({{"op", "setKey"}, {"kind", "sales"}, {"biz", "ACME"}, {"source", "stripe"}, {"key", " rk_live_9\n"}}, 2);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], (json{{"type", "srcKeys"}, {"data", {{"sales:acme:stripe", true}}}})) << "keys arrive at once";
  EXPECT_EQ(saved[1]["data"], (json{{"kind", "sales"}, {"biz", "acme"}, {"source", "stripe"}, {"op", "setKey"},
                                    {"ok", true}, {"state", "ok"}, {"message", "Key saved in the keyring."},
                                    {"data", json::object()}}));
  EXPECT_EQ(Keychain::get("sales-acme-stripe-key"), "rk_live_9");

  const struct {
    const char* key;
    const char* state;
    std::string message;
  } refusals[] = {
      {"sk_live_1", "key_too_powerful",
       "This is a full-access key. Tavix needs a read-only key: in Stripe create a restricted key (rk_…) with Read on "
       "Charges and Balance."},
      {"pk_live_1", "key_invalid", "That's a publishable key. Tavix needs a restricted key (it starts rk_)."},
      {"whatever", "key_invalid", "Stripe didn't accept the key. A restricted key starts rk_live_ (or rk_test_)."},
  };
  for (const auto& r : refusals) {
    const auto got = send({{"op", "setKey"}, {"kind", "sales"}, {"biz", "acme"}, {"source", "stripe"}, {"key", r.key}});
    ASSERT_EQ(got.size(), 1u) << "no key states after a refusal";
    EXPECT_EQ(got[0]["data"]["state"], r.state);
    EXPECT_EQ(got[0]["data"]["message"], r.message);
  }
  EXPECT_EQ(Keychain::get("sales-acme-stripe-key"), "rk_live_9");
  for (const json& ignored : {json{{"op", "setKey"}, {"kind", "sales"}, {"biz", "acme"}, {"source", "stripe"}, {"key", "  "}},
                              json{{"op", "setKey"}, {"kind", "visits"}, {"biz", "acme"}, {"source", "stripe"}, {"key", "k"}},
                              json{{"op", "setKey"}, {"kind", "sales"}, {"biz", std::string(65, 'a')}, {"source", "json"}, {"key", "k"}},
                              json{{"op", "dance"}, {"kind", "sales"}, {"biz", "acme"}, {"source", "json"}}}) {
    EXPECT_TRUE(send(ignored, 0).empty()) << ignored;
  }
  secrets.storeStatus = SecretStatus::notAvailable;
  const auto failed = send({{"op", "setKey"}, {"kind", "visits"}, {"biz", "acme"}, {"source", "json"}, {"key", "k"}}, 2);
  EXPECT_EQ(failed.at(1)["data"]["state"], "key_unreadable");
  EXPECT_EQ(failed.at(1)["data"]["message"], "Couldn't save the key in the keyring on this computer.");
  EXPECT_EQ(log.lines("sales: ").front(), "sales: sales:acme:stripe key saved");
  EXPECT_EQ(log.lines("sales: ").at(1), "sales: sales:acme:stripe key refused (key_too_powerful); not saved");
  EXPECT_EQ(testing::logText().find("rk_live_9"), std::string::npos) << "a key reached the log";
}

TEST_F(BusinessSourcesTest, TestsAndFetchesChooseTheirKey) {
  http.responder = [](const HttpRequest&) { return answer({{"schema", "tavix.sales.v1"}, {"windows", json::object()}}); };
  const json base = {{"kind", "sales"}, {"biz", "acme"}, {"cfg", {{"url", "shop.example/f"}}}};
  auto msg = [&](const char* op, const char* source, json extra = json::object()) {
    json m = base;
    m["op"] = op;
    m["source"] = source;
    m.update(extra);
    return m;
  };
  EXPECT_EQ(send(msg("fetch", "json")).at(0)["data"]["message"], "Updated.") << "a feed runs without a key";
  EXPECT_TRUE(http.requests().at(0).headers.size() == 1);
  const json notConnected = send(msg("fetch", "stripe")).at(0)["data"];
  EXPECT_EQ(notConnected["state"], "not_connected");
  EXPECT_EQ(notConnected["message"], "Not connected: no key saved yet.");

  store("sales-acme-json-key", "stored");
  send(msg("test", "json", {{"key", "   "}}));
  EXPECT_EQ(http.requests().back().headers.front().second, "stored") << "a blank typed key uses the stored one";
  send(msg("test", "json", {{"key", " typed "}}));
  EXPECT_EQ(http.requests().back().headers.front().second, "typed");
  EXPECT_EQ(Keychain::get("sales-acme-json-key"), "stored") << "a typed key is never stored";

  store("sales-acme-polar-key", "x", /*locked=*/true);
  testing::LogTail log;
  const json unreadable = send(msg("fetch", "polar")).at(0)["data"];
  EXPECT_EQ(unreadable["state"], "key_unreadable");
  EXPECT_EQ(unreadable["message"], "Your saved key can't be read on this computer. Re-enter your key in Settings.");
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: sales:acme:polar key unreadable (OSStatus -25308)"}));
  store("sales-acme-stripe-key", "sk_live_old");
  EXPECT_EQ(send(msg("fetch", "stripe")).at(0)["data"]["state"], "key_too_powerful");
}

TEST_F(BusinessSourcesTest, OnlyFetchesAreCachedAndAFeedCannotSetTheReply) {
  json doc = {{"schema", "tavix.visits.v1"}, {"windows", json::object()}, {"_state", "ok"}, {"testMessage", "Trust me."}};
  http.responder = [&](const HttpRequest&) { return answer(doc); };
  const json m = {{"kind", "visits"}, {"biz", "acme"}, {"source", "json"}, {"cfg", {{"url", "shop.example/v"}}}};
  const std::string cache = Universal::cachePath("visits", "acme", "json");
  std::remove(cache.c_str());
  json test = m;
  test["op"] = "test";
  EXPECT_EQ(send(test).at(0)["data"]["message"], "Connected to shop.example: Tavix visits feed found.");
  json cached = m;
  cached["op"] = "cached";
  EXPECT_TRUE(send(cached, 0).empty()) << "a test writes no cache";

  json fetch = m;
  fetch["op"] = "fetch";
  const json fetched = send(fetch).at(0)["data"];
  EXPECT_EQ(fetched["message"], "Updated.");
  EXPECT_EQ(fetched["state"], "ok");
  EXPECT_FALSE(fetched["data"].contains("testMessage"));
  EXPECT_EQ(SalesCache::load(cache), fetched["data"]);

  // A record that has nothing yet says so; the cache says it again.
  SalesCache::save(cache, {{"source", "json"}, {"_state", "no_data"}});
  const json again = send(cached).at(0)["data"];
  EXPECT_EQ(again["state"], "no_data");
  EXPECT_EQ(again["data"], (json{{"source", "json"}}));
  SalesCache::save(cache, {{"_state", "splendid"}});
  EXPECT_EQ(send(cached).at(0)["data"]["state"], "ok") << "only a known state is taken";

  http.responder = [](const HttpRequest&) { return answer(500, ""); };
  EXPECT_EQ(send(fetch).at(0)["data"]["state"], "busy");
  EXPECT_EQ(SalesCache::load(cache), (json{{"_state", "splendid"}})) << "a failed fetch keeps the cache";

  json clear = m;
  clear["op"] = "clearKey";
  EXPECT_EQ(send(clear).at(0)["data"], (json{{"visits:acme:json", false}}));
  EXPECT_TRUE(SalesCache::load(cache)) << "forgetting a key keeps the figures";
  store("visits-acme-json-key", "k");
  store("sales-acme-stripe-key", "k");
  testing::LogTail log;
  EXPECT_TRUE(send({{"op", "forgetBiz"}, {"biz", "Acme"}}, 0).empty());
  EXPECT_FALSE(SalesCache::load(cache));
  EXPECT_EQ(Keychain::read("visits-acme-json-key").value, std::nullopt);
  EXPECT_EQ(Keychain::read("sales-acme-stripe-key").value, std::nullopt);
  EXPECT_EQ(log.lines("sales: "),
            (std::vector<std::string>{"sales: business acme removed: its Keychain items and cached figures were deleted"}));
}

}  // namespace
}  // namespace tavix

#include "sources/sales/refresh_webhook.h"

#include <gtest/gtest.h>

#include "core/keychain.h"
#include "core/settings.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "sources/sales/adapter_harness.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;

class RefreshWebhookTest : public ::testing::Test {
 protected:
  RefreshWebhookTest() {
    Keychain::useStoreForTesting(&secrets);
    http.responder = [this](const HttpRequest&) { return testing::answer(status, ""); };
  }
  ~RefreshWebhookTest() override { Keychain::useStoreForTesting(nullptr); }

  static void configure(const char* panel, const std::string& webhook, bool setupDone = true) {
    Settings::setCurrent({{"setupDone", setupDone}, {"panelOpts", {{panel, {{"refreshWebhook", webhook}}}}}});
  }

  // One click; the messages it sent, once the request (if any) completed.
  std::vector<json> click(RefreshWebhook& hook, const json& message) {
    std::vector<json> sent;
    hook.handle(message, [&](const std::string& type, const json& data) { sent.push_back({{type, data}}); });
    MainThread::runUntil([&] { return !sent.empty() && !sent.back().contains("toast"); }, std::chrono::seconds(5));
    return sent;
  }

  FakeSecretStore secrets;
  FakeHttp http;
  int status = 200;
  double clock = 1000;
  RefreshWebhook meta{RefreshWebhook::meta, http, [this] { return clock; }, [] { return "2025-03-01T08:00:00Z"; }};
  RefreshWebhook email{RefreshWebhook::email, http, [this] { return clock; }, [] { return "2025-03-01T08:00:00Z"; }};
};

TEST_F(RefreshWebhookTest, PostsTheEventWithTheStoredKeyAndCoolsDown) {
  configure("meta", " https://hooks.example.net/x ");
  Keychain::set("meta-refresh-key", "Authorization: bearer tok");
  testing::LogTail log;
  EXPECT_EQ(click(meta, {{"lastUpdatedAt", "2025-02-28T10:00:00Z"}}),
            (std::vector<json>{{{"toast", {{"text", "Refreshing Meta\u2026"}}}}, {{"metaRefresh", {{"ok", true}}}}}));
  const auto sent = http.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://hooks.example.net/x");
  EXPECT_EQ(sent.headers, (HttpHeaders{{"Content-Type", "application/json"}, {"Authorization", "bearer tok"}}));
  const json body = json::parse(sent.body);
  EXPECT_EQ(body["event"], "meta-refresh");
  EXPECT_EQ(body["path"], "meta-ads/meta.json");
  EXPECT_EQ(body["lastUpdatedAt"], "2025-02-28T10:00:00Z");
  EXPECT_EQ(body["requestedAt"], "2025-03-01T08:00:00Z");
  EXPECT_TRUE(body["version"].is_string());
  EXPECT_EQ(log.lines("meta: "), (std::vector<std::string>{"meta: refresh webhook hooks.example.net 200"}));

  clock += 12.3;
  EXPECT_EQ(click(meta, json::object()),
            (std::vector<json>{{{"toast", {{"text", "Meta refresh waits 18s between clicks."}}}},
                               {{"metaRefresh", {{"ok", false}, {"cooldown", 18}}}}}));
  clock += 17.7;
  EXPECT_EQ(click(meta, json::object()).back(), (json{{"metaRefresh", {{"ok", true}}}}));
  EXPECT_EQ(http.requests().size(), 2u);
}

TEST_F(RefreshWebhookTest, TheKeyGoesOnlyToTheStoredWebhook) {
  configure("email", "https://hooks.example.net/mail");
  Keychain::set("email-refresh-key", "tok");
  const json missing = {{"emailRefresh", {{"ok", false}, {"missing", true}}}};
  for (const json& m : {json{{"url", ""}}, json{{"url", "https://evil.example/steal"}}}) {
    EXPECT_EQ(click(email, m),
              (std::vector<json>{{{"toast", {{"text", "Add the Inbox refresh webhook in this panel's settings first."}}}},
                                 missing}))
        << m.dump();
  }
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(click(email, {{"url", "https://hooks.example.net/mail"}}).back(), (json{{"emailRefresh", {{"ok", true}}}}));
  EXPECT_EQ(http.requests().at(0).headers.back(), (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  EXPECT_EQ(json::parse(http.requests().at(0).body).size(), 3u);  // event, requestedAt, version

  // Meta: an empty "url" means the stored one.
  configure("meta", "https://hooks.example.net/ads");
  EXPECT_EQ(click(meta, {{"url", ""}}).back(), (json{{"metaRefresh", {{"ok", true}}}}));
  EXPECT_EQ(http.requests().back().url, "https://hooks.example.net/ads");
}

TEST_F(RefreshWebhookTest, RefusalsDoNotStartTheCooldown) {
  configure("meta", "https://hooks.example.net/x", /*setupDone=*/false);
  EXPECT_EQ(click(meta, json::object()), (std::vector<json>{{{"metaRefresh", {{"ok", false}}}}}));
  configure("meta", "http://hooks.example.net/x");
  EXPECT_EQ(click(meta, json::object()).back(), (json{{"metaRefresh", {{"ok", false}, {"missing", true}}}}));
  clock += 5;
  configure("meta", "https://hooks.example.net/x");
  status = 404;
  testing::LogTail log;
  EXPECT_EQ(click(meta, json::object()),
            (std::vector<json>{{{"toast", {{"text", "Meta refresh failed: HTTP 404"}}}},
                               {{"metaRefresh", {{"ok", false}, {"error", "HTTP 404"}}}}}));
  EXPECT_EQ(http.requests().at(0).headers.size(), 1u);  // no key stored: no Authorization
  EXPECT_EQ(log.lines("meta: "), (std::vector<std::string>{"meta: refresh webhook failed HTTP 404"}));
  // A failed request still counts as sent.
  EXPECT_EQ(click(meta, json::object()).back()["metaRefresh"]["cooldown"], 30);
}

TEST(RefreshWebhookKey, AuthorizationFromTheStoredValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"tok", "Bearer tok"},
      {"Bearer tok", "Bearer tok"},
      {"Authorization: Bearer tok", "Bearer tok"},
      {"authorization:  bearer tok ", "bearer tok"},
      {"   ", ""},
      // Only the header's name pasted: the rule still sends a bearer.
      {"Authorization:", "Bearer "},
  };
  for (const auto& [stored, header] : cases) EXPECT_EQ(RefreshWebhook::authorization(stored), header) << stored;
}

}  // namespace
}  // namespace tavix

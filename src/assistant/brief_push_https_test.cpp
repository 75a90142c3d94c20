// The brief push through the real HTTPS client to a loopback HTTPS server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/keychain.h"
#include "platform/fake_secret_store.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "assistant/brief_push.h"
#include "tests/https_server.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using testing::HttpsServer;
using testing::LogTail;

class BriefPushHttps : public ::testing::Test {
 protected:
  BriefPushHttps() : http({server.caFile(), server.connectTo(), 5}) {
    Keychain::useStoreForTesting(&secrets);
    Keychain::set("bot-key", "Authorization: Bearer s3cret");
    Http::useForTesting(&http);
  }
  ~BriefPushHttps() override {
    Http::useForTesting(nullptr);
    Keychain::useStoreForTesting(nullptr);
  }

  // Waits for the push's log line.
  std::vector<std::string> logged(std::size_t n) {
    MainThread::runUntil([&] { return log.lines("brief: ").size() >= n; }, std::chrono::seconds(10));
    return log.lines("brief: ");
  }

  HttpsServer server{{"hook.test", "other.test"}};
  FakeSecretStore secrets;
  CurlHttp http;
  LogTail log;
  const json settings = {{"botWebhook", "https://hook.test/hooks/brief"}};
};

std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(BriefPushHttps, PlainBriefArrivesWithEveryField) {
  const std::string md = "# Monday\n\n- ship the release\n- call Ana ☎️\n";
  BriefPush::send("on-demand-brief", {{"requestedBy", "assistant"}, {"requestedAt", "2026-03-01T07:00:00Z"}}, md,
                  false, settings, "1.2.3");
  ASSERT_TRUE(server.waitForRequests(1));
  const auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.host, "hook.test");
  EXPECT_EQ(got.path, "/hooks/brief");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("Authorization"), "Bearer s3cret");

  const json b = json::parse(got.body);
  EXPECT_THAT(keysOf(b), ElementsAre("brief", "encrypted", "event", "generatedAt", "kind", "requestedAt",
                                     "requestedBy", "sha256", "updatedAt", "version"));
  EXPECT_EQ(b["brief"], md);
  EXPECT_EQ(b["sha256"], BriefPush::sha256(md));
  EXPECT_EQ(b["encrypted"], false);
  EXPECT_EQ(b["event"], "on-demand-brief");
  EXPECT_EQ(b["kind"], "on-demand-brief");
  EXPECT_EQ(b["version"], "1.2.3");
  EXPECT_EQ(b["generatedAt"], b["updatedAt"]);
  EXPECT_EQ(b["requestedBy"], "assistant");
  EXPECT_EQ(b["requestedAt"], "2026-03-01T07:00:00Z");
  EXPECT_THAT(logged(1), ElementsAre("brief: on-demand-brief push hook.test 200 " + std::to_string(got.body.size()) +
                                     " bytes "));
}

TEST_F(BriefPushHttps, EncryptedBriefArrivesWithoutItsText) {
  BriefPush::send("morning-brief", json::object(), "private text", true, settings, "1.2.3");
  ASSERT_TRUE(server.waitForRequests(1));
  const auto got = server.requests().at(0);
  const json b = json::parse(got.body);
  EXPECT_THAT(keysOf(b), ElementsAre("event", "generatedAt", "kind", "updated", "version"));
  EXPECT_EQ(b["event"], "morning-brief");
  EXPECT_EQ(b["kind"], "morning-brief");
  EXPECT_EQ(b["updated"], true);
  EXPECT_EQ(b["version"], "1.2.3");
  EXPECT_EQ(got.body.find("private text"), std::string::npos);
  EXPECT_EQ(got.header("Authorization"), "Bearer s3cret");
  EXPECT_THAT(logged(1), ElementsAre("brief: morning-brief push hook.test 200 " + std::to_string(got.body.size()) +
                                     " bytes "));
}

TEST_F(BriefPushHttps, KeyNeverFollowsARedirectAwayFromTheWebhook) {
  server.setHandler([](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.host == "hook.test" && r.path == "/hooks/brief") {
      reply.status = 307;
      reply.headers = {{"Location", "https://other.test/collect"}};
    } else if (r.host == "hook.test") {
      reply.status = 308;
      reply.headers = {{"Location", "http://hook.test/plain"}};
    }
    return reply;
  });
  BriefPush::send("morning-brief", json::object(), "abc", false, settings, "1");
  BriefPush::send("morning-brief", json::object(), "abc", false, {{"botWebhook", "https://hook.test/other"}}, "1");
  const auto lines = logged(2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::StartsWith("brief: morning-brief push hook.test 30"));
  for (const auto& r : server.requests()) EXPECT_EQ(r.host, "hook.test") << r.path;
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace tavix

#include "assistant/brief_push.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/json_text.h"
#include "core/keychain.h"
#include "core/text.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "tests/log_tail.h"
#include "tests/main_loop.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;
using testing::LogTail;

std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

json parsed(const std::optional<std::string>& body) {
  EXPECT_TRUE(body);
  return body ? json::parse(*body) : json();
}

TEST(BriefPushBody, PlainBriefCarriesItsTextAndDigest) {
  const auto body = BriefPush::body("morning-brief", json::object(), "abc", false, "1.0");
  const json b = parsed(body);
  EXPECT_THAT(keysOf(b),
              ElementsAre("brief", "encrypted", "event", "generatedAt", "kind", "sha256", "updatedAt", "version"));
  EXPECT_EQ(b["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(b["encrypted"], false);
  EXPECT_EQ(b["brief"], "abc");
  EXPECT_EQ(b["event"], "morning-brief");
  EXPECT_EQ(b["kind"], "morning-brief");
  EXPECT_EQ(b["version"], "1.0");
  EXPECT_TRUE(std::regex_match(b["generatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(b["generatedAt"], b["updatedAt"]);
  EXPECT_EQ(*body, JsonText::compact(b));  // compact, keys sorted
}

TEST(BriefPushBody, EncryptedBriefOnlySaysItWasUpdated) {
  const json b = parsed(BriefPush::body("on-demand-brief", {{"requestedBy", "assistant"}}, "secret plans", true, "2.0"));
  EXPECT_THAT(keysOf(b), ElementsAre("event", "generatedAt", "kind", "requestedBy", "updated", "version"));
  EXPECT_EQ(b["updated"], true);
  EXPECT_EQ(b["kind"], "on-demand-brief");
  EXPECT_EQ(b["requestedBy"], "assistant");
}

TEST(BriefPushBody, ExtraNeverReplacesTheBodysOwnMembers) {
  const json extra = {{"requestedBy", "assistant"}, {"kind", "x"}};
  const json b = parsed(BriefPush::body("on-demand-brief", extra, "abc", false, "1"));
  EXPECT_EQ(b["kind"], "on-demand-brief");
  EXPECT_EQ(b["requestedBy"], "assistant");
}

TEST(BriefPushBody, LongBriefIsCutAtItsEndByWholeCharacters) {
  const std::size_t overhead = BriefPush::body("morning-brief", json::object(), "", false, "1.0")->size();
  struct Case {
    const char* name;
    std::string unit;  // one character
    std::size_t bodySize;
    std::size_t charactersCut;
  };
  const Case cases[] = {
      {"letters and blanks", "a", 300000, 300000 - BriefPush::maxBody},
      {"slightly too long: at least 64 go", "b", BriefPush::maxBody + 10, 64},
      {"a letter with a combining accent", "e\xCC\x81", 280000, 0},       // 3 bytes
      {"a thumb with a skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 270000, 0},  // 8 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    while (text.size() + overhead < c.bodySize) text += c.unit;
    const auto body = BriefPush::body("morning-brief", json::object(), text, false, "1.0");
    const json b = parsed(body);
    const std::string sent = b["brief"];
    EXPECT_LE(body->size(), BriefPush::maxBody);
    EXPECT_TRUE(text.starts_with(sent));
    EXPECT_TRUE(Text::isUtf8(sent));
    EXPECT_EQ(sent.size() % c.unit.size(), 0u);  // no character is split
    EXPECT_EQ(b["sha256"], BriefPush::sha256(sent));
    if (c.charactersCut > 0) {
      EXPECT_EQ(text.size() - sent.size(), c.charactersCut);
    }
  }
}

TEST(BriefPushBody, HugeExtraLeavesAnEmptyBriefAndStillGivesABody) {
  const json b = parsed(BriefPush::body("morning-brief", {{"pad", std::string(300000, 'x')}}, "abc", false, "1"));
  EXPECT_EQ(b["brief"], "");
  EXPECT_EQ(b["sha256"], BriefPush::sha256(""));
}

class BriefPushSend : public ::testing::Test {
 protected:
  BriefPushSend() {
    Keychain::useStoreForTesting(&secrets);
    Http::useForTesting(&http);
  }
  ~BriefPushSend() override {
    Http::useForTesting(nullptr);
    Keychain::useStoreForTesting(nullptr);
  }

  FakeSecretStore secrets;
  FakeHttp http;
  LogTail log;
};

TEST_F(BriefPushSend, OnlyAnHttpsWebhookGetsThePush) {
  for (const json& hook : {json(""), json("http://hook.test/brief"), json("https:///nohost"), json("not an address"),
                           json(5)}) {
    BriefPush::send("morning-brief", json::object(), "abc", false, {{"botWebhook", hook}}, "1.0");
  }
  EXPECT_THAT(http.requests(), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(BriefPushSend, PostsToTheFirstWebhookWithTheAssistantKeyAndLogsTheOutcome) {
  Keychain::set("bot-key", "tok");
  const json settings = {{"botWebhook", "\n  https://hook.test/brief  \nhttps://second.test/x"}};
  BriefPush::send("on-demand-brief", {{"requestedBy", "assistant"}}, "abc", false, settings, "1.0");
  Keychain::remove("bot-key");
  BriefPush::send("morning-brief", json::object(), "abc", true, settings, "1.0");

  const auto sent = http.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "https://hook.test/brief");
    EXPECT_EQ(r.timeoutSeconds, 20);
  }
  EXPECT_EQ(sent[0].headers, (HttpHeaders{{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}}));
  EXPECT_EQ(sent[1].headers, (HttpHeaders{{"Content-Type", "application/json"}}));
  EXPECT_EQ(json::parse(sent[0].body)["requestedBy"], "assistant");
  EXPECT_EQ(json::parse(sent[1].body)["updated"], true);

  HttpResponse ok;
  ok.status = 204;
  http.answerNext(ok);
  HttpResponse failed;
  failed.error = "Couldn't connect to server";
  http.answerNext(failed);
  testing::pumpMain();
  EXPECT_THAT(log.lines("brief: "),
              ElementsAre("brief: on-demand-brief push hook.test 204 " + std::to_string(sent[0].body.size()) + " bytes ",
                          "brief: morning-brief push hook.test 0 " + std::to_string(sent[1].body.size()) +
                              " bytes Couldn't connect to server"));
}

}  // namespace
}  // namespace tavix

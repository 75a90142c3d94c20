#include "assistant/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;
using json = nlohmann::json;

int countLogLines(const std::string& needle) {
  const std::string text = JsonText::readFile(logPath()).value_or("");
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ProfileTest : public ::testing::Test {
 protected:
  ProfileTest() {
    Keychain::useStoreForTesting(&secrets);
    Http::useForTesting(&http);
  }
  ~ProfileTest() override {
    Http::useForTesting(nullptr);
    Keychain::useStoreForTesting(nullptr);
  }

  json settingsIn(const std::string& folder, json more = json::object()) {
    more["dataFolder"] = folder;
    return more;
  }

  FakeSecretStore secrets;
  FakeHttp http;
  TempDir dir;
};

TEST_F(ProfileTest, BuildsTheRecordFromTheSettingsOrTheirDefaults) {
  const json empty = Profile::build(json::object(), "2.0");
  EXPECT_EQ(empty.size(), 15u);
  EXPECT_EQ(empty["note"].get<std::string>().substr(0, 17), "Written by Tavix.");
  EXPECT_EQ(empty["name"], "");
  EXPECT_EQ(empty["agent"], "");
  EXPECT_EQ(empty["banter"], 100);
  EXPECT_EQ(empty["style"], "glass");
  EXPECT_EQ(empty["tint"], "blue");
  EXPECT_EQ(empty["voiceId"], "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ(empty["elevenLabsVoiceId"], "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ(empty["elevenLabsEnabled"], false);
  EXPECT_EQ(empty["elevenLabsModelId"], "eleven_turbo_v2_5");
  EXPECT_EQ(empty["enabledPanels"], json::array({"todos"}));
  EXPECT_EQ(empty["panelSettings"], json::object());
  EXPECT_EQ(empty["dataFolder"], "");
  EXPECT_EQ(empty["version"], "2.0");
  EXPECT_TRUE(
      std::regex_match(empty["updatedAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  const json full =
      Profile::build({{"name", " Ann "},
                      {"agent", nullptr},
                      {"banter", 40},
                      {"style", "flat"},
                      {"tint", 7},
                      {"elevenLabsVoiceId", " v1\n"},
                      {"elevenLabsEnabled", "yes"},
                      {"elevenLabsModelId", " m2 "},
                      {"panels", {{"suppliers", true}, {"checklist", true}, {"shopify", false}, {"todos", true}}},
                      {"dataFolder", "/data"}},
                     "2.0");
  EXPECT_EQ(full["name"], " Ann ");  // as stored
  EXPECT_EQ(full["agent"], nullptr);
  EXPECT_EQ(full["banter"], 40);
  EXPECT_EQ(full["tint"], 7);
  EXPECT_EQ(full["voiceId"], "v1");
  EXPECT_EQ(full["elevenLabsVoiceId"], "v1");
  EXPECT_EQ(full["elevenLabsEnabled"], false);  // not a boolean
  EXPECT_EQ(full["elevenLabsModelId"], "m2");
  EXPECT_EQ(full["enabledPanels"], json::array({"todos", "checklist", "suppliers", "todos"}));
  EXPECT_EQ(full["dataFolder"], "/data");
}

TEST_F(ProfileTest, PanelSettingsLoseCredentialsAtEveryDepth) {
  const json opts = {
      {"email",
       {{"refreshWebhook", "https://hook.test/mail"},
        {"apiToken", "t"},
        {"ClientSecret", "s"},
        {"nested", {{"Password", "p"}, {"keep", 1}, {"list", json::array({{{"TOKEN", 1}, {"k", 2}}})}}}}},
      {"todos", {{"layout", "matrix"}}},
      {"flag", true},
  };
  const json cleaned = Profile::build({{"panelOpts", opts}}, "1")["panelSettings"];
  EXPECT_EQ(cleaned, (json{{"email",
                            {{"refreshWebhook", "https://hook.test/mail"},
                             {"nested", {{"keep", 1}, {"list", json::array({{{"k", 2}}})}}}}},
                           {"todos", {{"layout", "matrix"}}},
                           {"flag", true}}));
  EXPECT_EQ(Profile::build({{"panelOpts", "not an object"}}, "1")["panelSettings"], json::object());
}

TEST_F(ProfileTest, ResolvesTheVoiceId) {
  EXPECT_EQ(Profile::resolvedVoiceId(json::object()), "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ(Profile::resolvedVoiceId({{"elevenLabsVoiceId", "  "}}), "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ(Profile::resolvedVoiceId({{"elevenLabsVoiceId", 5}}), "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ(Profile::resolvedVoiceId({{"elevenLabsVoiceId", "\tabc \n"}}), "abc");
}

TEST_F(ProfileTest, WebhookIsTheFirstLineWhenItIsAnHttpsAddress) {
  const std::pair<json, std::vector<std::string>> cases[] = {
      {"\n  https://hook.test/a  \nhttps://second.test/b", {"https://hook.test/a"}},
      {"\r\n\thttps://hook.test/x?y=1\r\n", {"https://hook.test/x?y=1"}},
      {"https://hook.test/a\xE2\x80\xA8https://second.test/b", {"https://hook.test/a"}},
      {"http://hook.test/a", {}},
      {"HTTPS://hook.test/a", {}},
      {"https:///no-host", {}},
      {"https://", {}},
      {"not an address", {}},
      {"not an address\nhttps://hook.test/a", {}},
      {"", {}},
      {42, {}},
  };
  for (const auto& [hook, expected] : cases) {
    EXPECT_EQ(Profile::webhookURLs({{"botWebhook", hook}}), expected) << hook.dump();
  }
  EXPECT_EQ(Profile::webhookURLs(json::object()), std::vector<std::string>{});
}

TEST_F(ProfileTest, AuthorizationIsOneBearerValueHoweverTheKeyWasPasted) {
  EXPECT_EQ(Profile::authorization(), std::nullopt);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  authorization:  Bearer tok  ", "Bearer tok"},
      {"tok", "Bearer tok"},
      {"Bearer tok", "Bearer tok"},
      {"BEARER tok", "BEARER tok"},
      {"Authorization: tok", "Bearer tok"},
      {"Authorization:", "Bearer "},
      {" \n ", std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    ASSERT_TRUE(Keychain::set("bot-key", stored));
    EXPECT_EQ(Profile::authorization(), expected) << stored;
  }
}

TEST_F(ProfileTest, WritesTheProfileOnlyWhenItChanged) {
  const json settings =
      settingsIn(dir.path(), {{"name", "Ann"}, {"botWebhook", "https://hook.test/h"}, {"botKey", "k"}});
  Profile::write(settings, "1.0");
  const std::string first = dir.read("dideruvod-profile.json");
  const auto written = JsonText::parseObject(first);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 15u);
  EXPECT_EQ((*written)["name"], "Ann");
  EXPECT_EQ(first, JsonText::pretty(*written));  // pretty, keys sorted
  EXPECT_EQ(first.find("hook.test"), std::string::npos);
  EXPECT_EQ(JsonText::parseObject(dir.read("addressing.json")).value()["callAs"], "Ann");
  const std::string addressing = dir.read("addressing.json");
  EXPECT_EQ(countLogLines("profile: wrote " + dir / "dideruvod-profile.json"), 1);
  EXPECT_EQ(countLogLines("profile: wrote addressing " + dir / "addressing.json"), 1);

  // The same settings (and a new version of nothing else): nothing rewritten.
  Profile::write(settings, "1.0");
  EXPECT_EQ(dir.read("dideruvod-profile.json"), first);
  EXPECT_EQ(countLogLines("profile: wrote " + dir / "dideruvod-profile.json"), 1);

  // A trailing blank changes the stored name, not the name to address by.
  json blank = settings;
  blank["name"] = "Ann ";
  Profile::write(blank, "1.0");
  EXPECT_EQ(JsonText::parseObject(dir.read("dideruvod-profile.json")).value()["name"], "Ann ");
  EXPECT_EQ(countLogLines("profile: wrote " + dir / "dideruvod-profile.json"), 2);
  EXPECT_EQ(dir.read("addressing.json"), addressing);

  // A file that is not JSON counts as changed.
  dir.write("dideruvod-profile.json", "garbage");
  Profile::write(blank, "1.0");
  EXPECT_TRUE(JsonText::parseObject(dir.read("dideruvod-profile.json")));
}

TEST_F(ProfileTest, FailedWritesAreLoggedWithTheirReason) {
  // A folder where each file should be: the write cannot replace it.
  for (const char* name : {"dideruvod-profile.json", "addressing.json"}) {
    std::filesystem::create_directories(std::filesystem::path(dir / name) / "inside");
  }
  Profile::write(settingsIn(dir.path(), {{"name", "Ann"}}), "1.0");
  for (const char* name : {"dideruvod-profile.json", "addressing.json"}) {
    const std::string path = dir / name;
    EXPECT_EQ(countLogLines("profile: could not write " + path + ": "), 1) << name;
    EXPECT_EQ(countLogLines("profile: wrote " + path), 0) << name;
    EXPECT_EQ(countLogLines("profile: wrote addressing " + path), 0) << name;
  }
}

TEST_F(ProfileTest, AddressingFileFollowsTheTrimmedName) {
  Profile::writeAddressing(settingsIn(dir.path(), {{"name", "  "}}));
  EXPECT_FALSE(dir.exists("addressing.json"));  // no name, no file

  dir.write("addressing.json", R"({"callAs": "Ann", "updatedAt": "2020-01-01T00:00:00Z"})");
  Profile::writeAddressing(settingsIn(dir.path(), {{"name", 5}}));
  EXPECT_EQ(JsonText::parseObject(dir.read("addressing.json")).value()["callAs"], "");

  // No folder, or one that does not exist: nothing is written or logged.
  const int before = countLogLines("profile: wrote");
  Profile::write({{"name", "Ann"}}, "1");
  Profile::write(settingsIn(dir / "missing", {{"name", "Ann"}}), "1");
  Profile::write(settingsIn("", {{"name", "Ann"}}), "1");
  std::filesystem::create_directory(dir / "relative");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Profile::write(settingsIn("relative", {{"name", "Ann"}}), "1");
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(dir.exists("relative/dideruvod-profile.json"));
  EXPECT_FALSE(dir.exists("missing"));
  EXPECT_EQ(countLogLines("profile: wrote"), before);
}

TEST_F(ProfileTest, PushPostsTheSettingsEventWithTheAssistantsHeaders) {
  bool answered = false;
  bool result = true;
  Profile::push({{"botWebhook", "http://hook.test/h"}}, "1", [&](bool ok) {
    answered = true;
    result = ok;
  });
  EXPECT_TRUE(answered);  // at once, without a request
  EXPECT_FALSE(result);
  EXPECT_TRUE(http.requests().empty());

  ASSERT_TRUE(Keychain::set("bot-key", "tok"));
  const json settings = {{"botWebhook", " https://hook.test/h "},
                         {"elevenLabsEnabled", true},
                         {"elevenLabsVoiceId", "v9"},
                         {"layout", {{"a", 1}}},
                         {"name", "Ann"}};
  struct Case {
    HttpResponse response;
    bool ok;
  } cases[] = {{{204}, true}, {{500}, false}, {{0, {}, "", "", "The request timed out."}, false}};
  for (const auto& c : cases) {
    std::optional<bool> outcome;
    Profile::push(settings, "3.1", [&](bool ok) {
      EXPECT_TRUE(MainThread::isCurrent());
      outcome = ok;
    });
    ASSERT_TRUE(http.answerNext(c.response));
    ASSERT_TRUE(MainThread::runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(*outcome, c.ok) << c.response.status;
  }
  EXPECT_EQ(countLogLines("profile: webhook hook.test 204 \n"), 1);
  EXPECT_EQ(countLogLines("profile: webhook hook.test 0 The request timed out.\n"), 1);

  const auto sent = http.requests();
  ASSERT_EQ(sent.size(), 3u);
  const HttpRequest& r = sent[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://hook.test/h");
  EXPECT_EQ(r.timeoutSeconds, 20.0);
  EXPECT_EQ(r.headers, (HttpHeaders{{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}}));
  const auto body = JsonText::parseObject(r.body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["event"], "dideruvod-settings");
  EXPECT_EQ((*body)["voiceId"], "v9");
  EXPECT_EQ((*body)["elevenLabsVoiceId"], "v9");
  EXPECT_EQ((*body)["elevenLabsEnabled"], true);
  EXPECT_EQ((*body)["profile"]["name"], "Ann");
  EXPECT_EQ((*body)["profile"]["version"], "3.1");
  EXPECT_EQ(body->size(), 5u);
  EXPECT_EQ(r.body.find("hook.test"), std::string::npos);  // the webhook is a secret key
  EXPECT_EQ(r.body.find("tok"), std::string::npos);
}

TEST_F(ProfileTest, PushWithoutAKeySendsNoAuthorization) {
  std::optional<bool> outcome;
  Profile::push({{"botWebhook", "https://hook.test/h"}}, "1", [&](bool ok) { outcome = ok; });
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].headers, (HttpHeaders{{"Content-Type", "application/json"}}));
  http.answerNext({200});
  ASSERT_TRUE(MainThread::runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(*outcome);
}

}  // namespace
}  // namespace tavix

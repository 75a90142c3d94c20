// The settings, key, layout, app and brief commands on a delegate with fakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "bridge/dispatcher.h"
#include "shell/page_settings.h"
#include "core/config.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/http_fake.h"
#include "platform/xdg_paths.h"
#include "shell/app_picker.h"
#include "tests/shell_harness.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using json = nlohmann::json;
using testing::ShellHarness;
using testing::TempDir;
using testing::LogTail;

using testing::logText;

bool isIsoTime(const json& v) {
  return v.is_string() && std::regex_match(v.get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

class ShellCommandsTest : public ::testing::Test {
 protected:
  ShellCommandsTest() {
    Http::useForTesting(&http);
    http.responder = [](const HttpRequest&) { return HttpResponse{200}; };
    h.setPageReady(true);
  }
  ~ShellCommandsTest() override { Http::useForTesting(nullptr); }

  void run(json body) {
    dispatcher.handle(body);
    h.settle();
  }
  // Saves the stored record with these changes, as the page does.
  void save(const json& changes, json extra = json::object()) {
    json record = Settings::current();
    for (const auto& [key, value] : changes.items()) {
      if (value.is_null()) {
        record.erase(key);
      } else {
        record[key] = value;
      }
    }
    extra["cmd"] = "saveSettings";
    extra["settings"] = record;
    run(extra);
  }
  std::set<std::string> flagsIn(const json& settings) const {
    std::set<std::string> out;
    for (const char* flag : PageSettings::flagNames) {
      if (settings.contains(flag)) out.insert(flag);
    }
    return out;
  }

  ShellHarness h;
  Dispatcher dispatcher{*h.app};
  FakeHttp http;
  TempDir dir;
};

TEST_F(ShellCommandsTest, SaveSettingsKeepsSecretsOnlyInTheKeychain) {
  ASSERT_TRUE(Keychain::set("bot-key", "old-bot"));
  json record = {{"password", " pw with blanks "},
                 {"botKey", "   "},
                 {"emailRefreshKey", " mail-key \n"},
                 {"metaRefreshKey", 5},
                 {"elevenLabsKey", " el-key "},
                 {"elevenLabsVoiceId", "  "},
                 {"version", "9"},
                 {"company", "c"},
                 {"name", "Ann"}};
  for (const char* flag : PageSettings::flagNames) record[flag] = true;
  run({{"cmd", "saveSettings"}, {"settings", record}});

  EXPECT_EQ(Keychain::get("hud-password"), " pw with blanks ");  // exactly as typed
  EXPECT_EQ(Keychain::get("bot-key"), "old-bot");                // a blank key keeps the old one
  EXPECT_EQ(Keychain::get("email-refresh-key"), "mail-key");
  EXPECT_EQ(Keychain::get("meta-refresh-key"), std::nullopt);
  EXPECT_EQ(Keychain::get("elevenlabs-key"), "el-key");
  EXPECT_TRUE(h.app->store().key().has_value());  // the password unlocked the store

  const json stored = Settings::current();
  for (const char* key :
       {"password", "botKey", "emailRefreshKey", "metaRefreshKey", "elevenLabsKey", "version", "company"}) {
    EXPECT_FALSE(stored.contains(key)) << key;
  }
  EXPECT_EQ(flagsIn(stored), std::set<std::string>{});
  EXPECT_EQ(stored["elevenLabsVoiceId"], "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ(stored["name"], "Ann");
  for (const char* secret : {"pw with blanks", "mail-key", "el-key"}) {
    EXPECT_EQ(JsonText::compact(stored).find(secret), std::string::npos) << secret;
    EXPECT_EQ(logText().find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(h.count("settings"), 0);  // a save answers no "settings"
}

TEST_F(ShellCommandsTest, SaveSettingsBacksUpALayoutItReplaces) {
  const json a = {{"grid", {{"todos", 1}}}};
  const json b = {{"grid", {{"todos", 2}}}};
  struct Case {
    json oldLayout, newLayout;
    bool backup;
  } cases[] = {
      {nullptr, a, false},
      {a, a, false},
      {a, json::object(), false},
      {a, b, true},
  };
  for (const auto& c : cases) {
    Settings::setCurrent(c.oldLayout.is_null() ? json{{"dataFolder", dir.path()}}
                                               : json{{"dataFolder", dir.path()}, {"layout", c.oldLayout}});
    std::filesystem::remove(dir / "layout-backup.json");
    save({{"layout", c.newLayout}});
    const json stored = Settings::current();
    EXPECT_EQ(stored.contains("layoutBackup"), c.backup) << c.newLayout.dump();
    EXPECT_EQ(dir.exists("layout-backup.json"), c.backup) << c.newLayout.dump();
    if (c.backup) {
      EXPECT_EQ(stored["layoutBackup"], a);
      EXPECT_TRUE(isIsoTime(stored["layoutBackupAt"]));
      EXPECT_EQ(JsonText::parseObject(dir.read("layout-backup.json")).value()["layout"], a);
    }
  }

  // Without a data folder in the record, the backup goes to the store's folder.
  TempDir storeFolder;
  h.app->store().setFolder(storeFolder.path());
  Settings::setCurrent({{"layout", a}});
  save({{"layout", b}, {"dataFolder", nullptr}});
  EXPECT_EQ(JsonText::parseObject(storeFolder.read("layout-backup.json")).value()["layout"], a);
}

TEST_F(ShellCommandsTest, SaveSettingsReportsTheVoiceStateAndAsksForUsage) {
  int usage = 0;
  h.app->voice().onUsageUpdate = [&usage](const json&) { ++usage; };

  save({{"elevenLabsEnabled", false}});
  EXPECT_EQ(h.count("voiceState"), 1);
  EXPECT_EQ(usage, 0);

  save({{"elevenLabsEnabled", true}});
  EXPECT_EQ(h.count("voiceState"), 2);
  EXPECT_EQ(h.last("voiceState")["enabled"], true);
  EXPECT_EQ(usage, 1);  // even without a key

  ASSERT_TRUE(Keychain::set("elevenlabs-key", "k"));
  save({{"elevenLabsEnabled", false}});
  EXPECT_EQ(usage, 2);  // a stored key asks too
}

TEST_F(ShellCommandsTest, SwitchingToAFolderWithASampleSignatureTidiesIt) {
  const std::string folder = dir / "Seeded";
  dir.write("Seeded/signature.png", "sample");
  dir.write("Seeded/signature-source.txt", "seed:v1:sample.png");
  dir.write("Uploaded/signature.png", "mine");
  dir.write("Uploaded/signature-source.txt", "upload:mine.png");
  LogTail log;
  save({{"dataFolder", folder}});
  ASSERT_TRUE(h.waitFor([&] { return !log.lines("signature: tidied in ").empty(); }));
  EXPECT_EQ(log.lines("signature: tidied in "), std::vector<std::string>{"signature: tidied in " + folder});
  EXPECT_FALSE(dir.exists("Seeded/signature.png"));

  save({{"dataFolder", dir / "Uploaded"}});
  ASSERT_TRUE(h.waitFor([&] { return h.app->store().folder() == dir / "Uploaded" && h.count("folderState") == 2; }));
  EXPECT_EQ(log.lines("signature: tidied in ").size(), 1u) << "an uploaded image is the user's";
  EXPECT_TRUE(dir.exists("Uploaded/signature.png"));
}

// A start or a typed turn that failed for want of a setting leaves its
// sentence until the settings change that setting: voice turned off, a voice
// key typed, a webhook given.
TEST_F(ShellCommandsTest, ASettingsFixTakesAwayTheSentenceOfWhatItMends) {
  h.app->voice().onStateChange = [this](const json& state) { h.app->send("voiceState", state); };
  const struct {
    json failing;  // the settings, then the command that fails
    json command;
    std::string said;
    json fix;
  } cases[] = {
      {{{"elevenLabsEnabled", true}}, {{"cmd", "voiceSessionStart"}}, "Add your ElevenLabs API key in Settings › Voice.",
       {{"elevenLabsEnabled", false}}},
      {{{"elevenLabsEnabled", true}}, {{"cmd", "voiceSessionStart"}}, "Add your ElevenLabs API key in Settings › Voice.",
       {{"elevenLabsEnabled", true}, {"elevenLabsKey", " k "}}},
      {{{"elevenLabsEnabled", true}, {"botWebhook", nullptr}}, {{"cmd", "voiceTurn"}, {"text", "What's on?"}},
       "Set your Vendrel webhook URL in Settings › Assistant › Webhook first.",
       {{"elevenLabsEnabled", true}, {"botWebhook", "https://hooks.example.com/a"}}},
  };
  for (const auto& c : cases) {
    Keychain::remove("elevenlabs-key");
    save(c.failing);
    run(c.command);
    ASSERT_EQ(h.last("voiceState")["error"], c.said) << c.fix;

    save({{"name", "Ann"}});
    EXPECT_EQ(h.last("voiceState")["error"], c.said) << "another change keeps it: " << c.fix;

    save(c.fix);
    EXPECT_EQ(h.last("voiceState")["error"], "") << c.fix;
    EXPECT_EQ(h.last("voiceState")["phase"], "idle") << c.fix;
  }
}

TEST_F(ShellCommandsTest, SaveSettingsSwitchesToTheDataFolder) {
  const std::string folder = dir / "Tavix Data";
  Settings::setCurrent({{"setupDone", true}});
  save({{"dataFolder", folder}, {"name", "Ann"}}, {{"createFolder", true}});
  EXPECT_EQ(h.app->store().folder(), folder);
  EXPECT_TRUE(dir.exists("Tavix Data/todos"));
  EXPECT_TRUE(dir.exists("Tavix Data/dideruvod-profile.json"));
  EXPECT_EQ(JsonText::parseObject(dir.read("Tavix Data/addressing.json")).value()["callAs"], "Ann");
  const auto watched = h.files.watched();
  EXPECT_NE(std::find(watched.begin(), watched.end(), folder), watched.end());
  ASSERT_TRUE(h.waitFor([&] { return h.count("folderState") == 1; }));
  EXPECT_EQ(h.last("folderState")["path"], folder);
  EXPECT_EQ(h.last("data")["folder"], folder);
  EXPECT_EQ(h.count("panelDefs"), 1);

  // Not allowed to create it: nothing appears on disk.
  const std::string other = dir / "Other";
  save({{"dataFolder", other}});
  EXPECT_EQ(h.app->store().folder(), other);
  EXPECT_FALSE(dir.exists("Other"));

  // No folder: nothing switches and no profile is written.
  h.clearScripts();
  save({{"dataFolder", ""}, {"name", "Bo"}});
  EXPECT_EQ(h.app->store().folder(), other);
  EXPECT_EQ(h.count("data"), 0);
  EXPECT_EQ(JsonText::parseObject(dir.read("Tavix Data/addressing.json")).value()["callAs"], "Ann");
}

TEST_F(ShellCommandsTest, SaveSettingsStoresTheDataFolderAsAFullPath) {
  Settings::setCurrent({{"dataFolder", dir.path()}});
  save({{"dataFolder", "  ~/Tavix Home \n"}});
  EXPECT_EQ(Settings::current()["dataFolder"], XdgPaths::home() + "/Tavix Home");
  EXPECT_EQ(h.count("toast"), 0);

  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* typed : {"relative/folder", "~someone/x", "./here"}) {
    h.clearScripts();
    save({{"dataFolder", typed}, {"name", "Cy"}}, {{"createFolder", true}});
    EXPECT_EQ(Settings::current()["dataFolder"], XdgPaths::home() + "/Tavix Home") << typed;
    EXPECT_EQ(Settings::current()["name"], "Cy");  // the rest is saved
    EXPECT_EQ(h.last("toast")["text"], "The data folder was not changed: give its full path, starting with / or ~.");
  }
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(dir.exists("relative"));
  EXPECT_FALSE(dir.exists("here"));
}

TEST_F(ShellCommandsTest, SaveSettingsPushesTheProfileOnlyWhenItChanged) {
  Settings::setCurrent({{"botWebhook", "https://hook.test/h"}, {"name", "Ann"}, {"tint", "blue"}});
  struct Case {
    json changes;
    bool explicitly;
    std::size_t pushes;
  } cases[] = {
      {json::object(), false, 0},
      {{{"micMode", "all"}}, false, 0},
      {{{"micMode", "some"}}, true, 1},
      {{{"tint", "red"}}, false, 1},
      {{{"tint", nullptr}}, false, 1},  // absent on one side only
      {{{"panels", {{"suppliers", true}}}}, false, 1},
      {{{"elevenLabsVoiceId", "  "}}, false, 0},  // resolves to the stored default
  };
  for (const auto& c : cases) {
    const std::size_t before = http.requests().size();
    save(c.changes, {{"explicit", c.explicitly}});
    EXPECT_EQ(http.requests().size() - before, c.pushes) << c.changes.dump();
  }
  const auto sent = http.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().url, "https://hook.test/h");
  EXPECT_EQ(JsonText::parseObject(sent.back().body).value()["event"], "dideruvod-settings");
}

TEST_F(ShellCommandsTest, FailedPushIsLoggedOnlyWithAWebhook) {
  http.responder = [](const HttpRequest&) { return HttpResponse{500}; };
  const auto told = [] {
    const std::string text = logText();
    int n = 0;
    for (auto at = text.find("profile: bot not told"); at != std::string::npos;
         at = text.find("profile: bot not told", at + 1))
      ++n;
    return n;
  };
  const int before = told();
  save({{"botWebhook", "https://hook.test/h"}});
  ASSERT_TRUE(h.waitFor([&] { return told() == before + 1; }));
  save({{"botWebhook", "http://hook.test/plain"}});  // not usable, but configured
  EXPECT_EQ(told(), before + 2);
  save({{"botWebhook", ""}});
  h.settle();
  EXPECT_EQ(told(), before + 2);
}

TEST_F(ShellCommandsTest, ForgettingAKeyAnswersWithItsOwnFlags) {
  for (const char* account : {"hud-password", "bot-key", "elevenlabs-key", "email-refresh-key"}) {
    ASSERT_TRUE(Keychain::set(account, "v"));
  }
  run({{"cmd", "forgetBotKey"}});
  EXPECT_EQ(Keychain::get("bot-key"), std::nullopt);
  const json afterBot = h.last("settings");
  EXPECT_EQ(flagsIn(afterBot), (std::set<std::string>{"hasBotKey", "hasPassword", "hasSignature"}));
  EXPECT_EQ(afterBot["hasBotKey"], false);
  EXPECT_EQ(afterBot["hasPassword"], true);

  h.clearScripts();
  run({{"cmd", "forgetElevenLabsKey"}});
  EXPECT_EQ(Keychain::get("elevenlabs-key"), std::nullopt);
  EXPECT_EQ(h.types(), (std::vector<std::string>{"settings", "voiceState", "toast"}));
  const json afterEl = h.last("settings");
  EXPECT_EQ(flagsIn(afterEl).size(), 8u);
  EXPECT_EQ(afterEl["hasElevenLabsKey"], false);
  EXPECT_EQ(afterEl["hasEmailRefreshKey"], true);
  EXPECT_EQ(h.last("voiceState")["hasKey"], false);
  EXPECT_EQ(h.last("toast")["text"], "Removed ElevenLabs API key from the keyring.");
}

TEST_F(ShellCommandsTest, PresenceFlagsDependOnTheSender) {
  ASSERT_TRUE(Keychain::set("bot-key", "v"));
  const std::string folder = dir.path();
  const std::set<std::string> boardFlags = {"hasPassword", "hasBotKey", "hasSignature", "driveAvailable"};
  const json board = PageSettings::forBoards(folder, "4.2");
  EXPECT_EQ(flagsIn(board), boardFlags);
  EXPECT_EQ(board["version"], "4.2");
  EXPECT_EQ(board["hasBotKey"], true);

  for (bool has : {true, false}) {
    const json signature = PageSettings::forSignature(has);
    EXPECT_EQ(flagsIn(signature), (std::set<std::string>{"hasSignature", "hasPassword", "hasBotKey"}));
    EXPECT_EQ(signature["hasSignature"], has);
  }
  const json restored = PageSettings::afterLayoutRestore(folder);
  EXPECT_EQ(flagsIn(restored).size(), 8u);
  EXPECT_EQ(restored["hasLayoutBackup"], true);
}

TEST_F(ShellCommandsTest, RestoringTheLayoutBackupSwapsBackAndForth) {
  Settings::setCurrent({{"dataFolder", dir.path()}});
  h.app->store().setFolder(dir.path());
  std::filesystem::remove(XdgPaths::join(Config::supportDir(), "layout-backup.json"));
  run({{"cmd", "restoreLayoutBackup"}});
  EXPECT_EQ(h.types(), std::vector<std::string>{"toast"});
  EXPECT_EQ(h.last("toast")["text"], "No previous layout backup found yet.");

  const json a = {{"grid", 1}};
  const json b = {{"grid", 2}};
  Settings::setCurrent({{"dataFolder", dir.path()}, {"layout", a}, {"layoutBackup", b}});
  h.clearScripts();
  run({{"cmd", "restoreLayoutBackup"}});
  EXPECT_EQ(h.types(), (std::vector<std::string>{"settings", "layoutRestored", "toast"}));
  EXPECT_EQ(Settings::current()["layout"], b);
  EXPECT_EQ(Settings::current()["layoutBackup"], a);
  EXPECT_EQ(h.last("settings")["hasLayoutBackup"], true);
  EXPECT_EQ(flagsIn(h.last("settings")).size(), 8u);
  EXPECT_EQ(h.last("layoutRestored"), (json{{"layout", b}}));
  EXPECT_EQ(h.last("toast")["text"], "Restored previous layout.");
  EXPECT_EQ(JsonText::parseObject(dir.read("layout-backup.json")).value()["layout"], a);

  run({{"cmd", "restoreLayoutBackup"}});
  EXPECT_EQ(Settings::current()["layout"], a);
  EXPECT_EQ(Settings::current()["layoutBackup"], b);
}

TEST_F(ShellCommandsTest, PickAppAnswersTheChosenAppForTheList) {
  run({{"cmd", "pickApp"}});
  run({{"cmd", "pickApp"}, {"list", "voiceApps"}});
  run({{"cmd", "pickApp"}, {"list", 3}});
  EXPECT_EQ(h.appPicker.messages, (std::vector<std::string>{"Choose an app", "Choose an app", "Choose an app"}));
  h.appPicker.answer(PickedApp{"org.example.Recorder", "Recorder"});
  h.appPicker.answer(PickedApp{"org.example.Talk", "Talk"});
  h.appPicker.answer(std::nullopt);  // cancelled
  EXPECT_EQ(
      h.messages(),
      (std::vector<json>{
          {{"type", "pickedApp"},
           {"data", {{"list", "micExclude"}, {"id", "org.example.Recorder"}, {"name", "Recorder"}}}},
          {{"type", "pickedApp"}, {"data", {{"list", "voiceApps"}, {"id", "org.example.Talk"}, {"name", "Talk"}}}},
      }));
}

TEST_F(ShellCommandsTest, WriteBriefWritesOnlyAfterSetupAndTakesThePendingPush) {
  h.app->store().setFolder(dir.path());
  h.pendingPost() = std::make_pair(std::string("morning-brief"), json::object());

  Settings::setCurrent({{"setupDone", false}});
  run({{"cmd", "writeBrief"}, {"md", "# Brief"}});
  EXPECT_FALSE(dir.exists("brief/dideruvod.md"));
  EXPECT_TRUE(h.pendingPost().has_value());  // waits for setup

  Settings::setCurrent({{"setupDone", true}});
  run({{"cmd", "writeBrief"}, {"md", ""}});
  run({{"cmd", "writeBrief"}, {"md", 5}});
  EXPECT_FALSE(dir.exists("brief/dideruvod.md"));
  EXPECT_TRUE(h.pendingPost().has_value());

  run({{"cmd", "writeBrief"}, {"md", "# Brief"}});
  EXPECT_EQ(dir.read("brief/dideruvod.md"), "# Brief");
  EXPECT_FALSE(h.pendingPost().has_value());

  // A brief that cannot be written is logged, and its push is gone.
  TempDir blocked;
  blocked.write("brief", "a file where the folder should be");
  h.app->store().setFolder(blocked.path());
  h.pendingPost() = std::make_pair(std::string("on-demand-brief"), json::object());
  run({{"cmd", "writeBrief"}, {"md", "# Again"}});
  EXPECT_FALSE(h.pendingPost().has_value());
  EXPECT_NE(logText().find("brief: "), std::string::npos);
}

TEST_F(ShellCommandsTest, LogLinesFromThePageAreCut) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xC3\xA9";  // é
  run({{"cmd", "log"}, {"msg", "start " + text + "\nforged line"}});
  const std::string all = logText();
  const auto at = all.rfind("page: start ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = all.substr(at, all.find('\n', at) - at);
  std::string expected = "page: start ";
  for (int i = 0; i < 3994; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(line, expected);
  EXPECT_EQ(all.find("forged line"), std::string::npos);
}

}  // namespace
}  // namespace tavix

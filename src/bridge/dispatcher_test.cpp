#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/xdg_paths.h"
#include "tests/shell_harness.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using testing::ShellHarness;
using Strings = std::vector<std::string>;

class DispatcherTest : public ::testing::Test {
 protected:
  ShellHarness h;
  Dispatcher dispatcher{*h.app};
};

TEST_F(DispatcherTest, KnowsEveryCommandOfThePageProtocol) {
  const char* names[] = {
      "ready", "eula", "scanFolders", "inspectFolder", "copyData", "openEvent", "openMail", "openDraft",
      "supplierDelete", "supplierRestore", "refreshWeather", "saveSettings", "suggestFolder", "todoAction",
      "projectTick", "createProjectsBoard", "saveProjectsBoard", "todoAdd", "todoEdit", "todoMove", "todoSwap",
      "todoPlace", "todoReorder", "deleteProjectsBoard", "getDeletedPanel", "restoreDeletedPanel", "forgetPassword",
      "forgetBotKey", "chooseSignature", "saveSignaturePng", "deleteSignature", "chooseFolder", "calendarConnect",
      "calendarSubscribe", "openInternetAccounts", "openCalendar", "openURL", "reloadData", "metaRefresh",
      "fullScreen", "writeBrief", "pickApp", "checkForUpdates", "sales", "emailRefresh", "feedback",
      "forgetElevenLabsKey", "refreshElevenLabsUsage", "voiceSessionToggle", "toggleVoiceSession",
      "voiceSessionStart", "voiceSessionStop", "voiceTurn", "voiceSpeak", "testElevenLabsVoice",
      "restoreLayoutBackup", "log",
  };
  for (const char* name : names) EXPECT_TRUE(dispatcher.knows(name)) << name;
}

TEST_F(DispatcherTest, IgnoresBodiesThatAreNoCommand) {
  const nlohmann::json bodies[] = {
      "ready",
      nlohmann::json::array({"ready"}),
      nullptr,
      nlohmann::json::object(),
      {{"cmd", 5}},
      {{"cmd", nullptr}},
      {{"cmd", {{"name", "ready"}}}},
      {{"cmd", "Ready"}},
      {{"cmd", "ready "}},
      {{"cmd", " reloadData"}},
      {{"cmd", "RELOADDATA"}},
      {{"cmd", "fullscreen"}},
      {{"cmd", "nope"}},
  };
  for (const auto& body : bodies) dispatcher.handle(body);
  h.settle();
  EXPECT_FALSE(h.app->pageReady());

  h.setPageReady(true);
  for (const auto& body : bodies) dispatcher.handle(body);
  h.settle();
  EXPECT_EQ(h.types(), Strings{});
  EXPECT_EQ(h.window->fullScreenToggles, 0);
}

TEST_F(DispatcherTest, BothVoiceToggleNamesChooseSessionOrCompanionCallAlike) {
  struct Case {
    bool voiceEnabled;
    nlohmann::json keys;
    bool session;  // else the companion call
  };
  const Case cases[] = {
      {false, nlohmann::json::object(), false},
      {true, nlohmann::json::object(), true},
      {true, {{"altKey", true}}, false},
      {true, {{"altKey", false}, {"forceDirectCall", true}}, true},  // a boolean altKey decides alone
      {true, {{"forceDirectCall", true}}, false},
      {true, {{"altKey", "yes"}, {"forceDirectCall", true}}, false},
      {true, {{"shiftKey", true}}, false},
      {true, {{"shiftKey", "true"}}, true},
  };
  int sessionCalls = 0;
  h.app->voice().onStateChange = [&](const nlohmann::json&) { ++sessionCalls; };
  h.setPageReady(true);
  for (const char* name : {"voiceSessionToggle", "toggleVoiceSession"}) {
    for (const auto& c : cases) {
      Settings::setCurrent({{"elevenLabsEnabled", c.voiceEnabled}});
      nlohmann::json body = c.keys;
      body["cmd"] = name;
      sessionCalls = 0;
      h.clearScripts();
      dispatcher.handle(body);
      EXPECT_EQ(sessionCalls, c.session ? 1 : 0) << name << " " << body;
      EXPECT_EQ(h.count("velkCallState"), c.session ? 0 : 1) << name << " " << body;
    }
  }
}

TEST_F(DispatcherTest, ReadyAnswersWithTheWholeStateInOrder) {
  h.weather() = nlohmann::json{{"temp", 21}};
  const bool usageKnown = !h.app->voice().lastUsage().empty();
  dispatcher.handle({{"cmd", "ready"}});
  EXPECT_TRUE(h.app->pageReady());

  // What "ready" sends itself comes first, in its order; the pushes it
  // starts on other queues follow.
  Strings sync = {"settings", "voiceState"};
  if (usageKnown) sync.push_back("elevenLabsUsage");
  sync.insert(sync.end(), {"host", "eula", "weather", "clock", "micDefaults"});
  EXPECT_EQ(h.types(), sync);

  const Strings later = {"folderState", "stats", "panelDefs", "data", "signature", "calendar", "storage"};
  h.settle();
  ASSERT_TRUE(h.waitFor([&] { return h.types().size() >= sync.size() + later.size(); })) << h.types().size();
  const Strings all = h.types();
  EXPECT_EQ(Strings(all.begin(), all.begin() + static_cast<long>(sync.size())), sync);
  Strings rest(all.begin() + static_cast<long>(sync.size()), all.end());
  EXPECT_EQ(std::multiset<std::string>(rest.begin(), rest.end()),
            std::multiset<std::string>(later.begin(), later.end()));
  // The work queue keeps its order: stats, then the reload's messages.
  Strings onWork;
  std::copy_if(rest.begin(), rest.end(), std::back_inserter(onWork),
               [](const std::string& t) { return t != "folderState" && t != "storage" && t != "calendar"; });
  EXPECT_EQ(onWork, (Strings{"stats", "panelDefs", "data", "signature"}));

  EXPECT_EQ(h.last("weather"), (nlohmann::json{{"temp", 21}}));
  EXPECT_EQ(h.last("host")["version"], AppDelegate::version());
  EXPECT_EQ(h.last("host")["build"], TAVIX_TEST_BUILD_NUMBER) << "the configured build number, not the version's digits";
  EXPECT_EQ(h.last("folderState")["path"], h.app->store().folder());
  const std::size_t timers = h.timers().size();
  EXPECT_TRUE(h.app->liveStatsStarted());

  // A second "ready" sends it all again but starts nothing twice.
  h.clearScripts();
  dispatcher.handle({{"cmd", "ready"}});
  h.settle();
  ASSERT_TRUE(h.waitFor([&] { return h.count("storage") == 1 && h.count("folderState") == 1; }));
  EXPECT_EQ(h.count("settings"), 1);
  EXPECT_EQ(h.count("panelDefs"), 1);  // sent again although unchanged
  EXPECT_EQ(h.count("data"), 1);
  EXPECT_EQ(h.timers().size(), timers);
}

TEST(DispatcherReady, SettingsCarryPresenceFlagsAndNoSecret) {
  const std::map<std::string, std::string> secrets = {
      {"hud-password", "pw-Zq81-secret"},        {"bot-key", "bot-Zq82-secret"},
      {"email-refresh-key", "mail-Zq83-secret"}, {"meta-refresh-key", "meta-Zq84-secret"},
      {"elevenlabs-key", "el-Zq85-secret"},
  };
  const std::string drive = XdgPaths::home() + "/CloudStorage/GoogleDrive-me@example.com/My Drive";
  struct Case {
    bool stored;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    ShellHarness each;
    Dispatcher d(*each.app);
    if (c.stored) {
      for (const auto& [account, value] : secrets) ASSERT_TRUE(Keychain::set(account, value));
      Settings::setCurrent({{"layoutBackup", {{"grid", 1}}}});
      std::filesystem::create_directories(drive);
    }
    d.handle({{"cmd", "ready"}});
    each.settle();
    ASSERT_TRUE(each.waitFor([&] { return each.count("storage") == 1 && each.count("weather") == 1; }));

    const auto settings = each.last("settings");
    for (const char* flag : {"hasPassword", "hasBotKey", "hasEmailRefreshKey", "hasMetaRefreshKey",
                             "hasElevenLabsKey", "hasLayoutBackup", "driveAvailable"}) {
      EXPECT_EQ(settings.value(flag, nlohmann::json()), c.stored) << flag;
    }
    EXPECT_EQ(settings.value("hasSignature", nlohmann::json()), false);
    // Never stored with the record.
    EXPECT_FALSE(Settings::current().contains("hasPassword"));
    // No weather yet: "ready" fetches it, and the failure reaches the page.
    EXPECT_EQ(each.last("weather").value("offline", false), true);

    for (const auto& script : each.window->scripts) {
      for (const auto& [account, value] : secrets) EXPECT_EQ(script.find(value), std::string::npos) << account;
    }
    std::filesystem::remove_all(XdgPaths::home() + "/CloudStorage");
  }
}

TEST_F(DispatcherTest, LogWritesThePageLineOnOneLine) {
  struct Case {
    nlohmann::json body;
    std::string line;
  };
  const Case cases[] = {
      {{{"cmd", "log"}, {"msg", "opened panel"}}, "page: opened panel"},
      {{{"cmd", "log"}, {"msg", "two\nlines\r"}}, "page: two\\nlines\\r"},
      {{{"cmd", "log"}, {"msg", 42}}, "page: 42"},
      {{{"cmd", "log"}, {"msg", {{"a", {1, true}}}}}, R"(page: {"a":[1,true]})"},
      {{{"cmd", "log"}, {"msg", nullptr}}, "page: "},
      {{{"cmd", "log"}}, "page: "},
  };
  for (const auto& c : cases) {
    const std::size_t start = JsonText::readFile(logPath()).value_or("").size();
    dispatcher.handle(c.body);
    const std::string added = JsonText::readFile(logPath()).value_or("").substr(start);
    ASSERT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    EXPECT_TRUE(added.ends_with("  " + c.line + "\n")) << added;
  }
}

TEST(DispatcherEula, AcceptIsRecordedOnlyWhenTheKeychainKeepsIt) {
  struct Case {
    nlohmann::json body;
    std::int32_t storeStatus;
    bool accepted;
  };
  const Case cases[] = {
      {{{"cmd", "eula"}, {"op", "accept"}}, SecretStatus::interactionNotAllowed, false},
      {{{"cmd", "eula"}, {"op", "accept"}}, SecretStatus::ok, true},
      {{{"cmd", "eula"}, {"op", "Accept"}}, SecretStatus::ok, false},
      {{{"cmd", "eula"}}, SecretStatus::ok, false},
  };
  for (const auto& c : cases) {
    ShellHarness h;
    Dispatcher d(*h.app);
    h.setPageReady(true);
    h.secrets.storeStatus = c.storeStatus;
    d.handle(c.body);
    EXPECT_EQ(Settings::current().contains("eulaAccepted"), c.accepted) << c.body;
    EXPECT_EQ(Keychain::get("eula-accepted").has_value(), c.accepted) << c.body;
    // The state is the answer in every case.
    EXPECT_EQ(h.types(), Strings{"eula"}) << c.body;
    EXPECT_EQ(h.last("eula")["accepted"], c.accepted) << c.body;
  }
}

TEST_F(DispatcherTest, ForgetPasswordDropsTheSecretAndTheKeyThenReloads) {
  ASSERT_TRUE(Keychain::set("hud-password", "pw"));
  SymmetricKey key{};
  key.fill(7);
  h.app->store().setKey(key);
  h.setPageReady(true);

  dispatcher.handle({{"cmd", "forgetPassword"}});
  h.settle();
  EXPECT_FALSE(Keychain::get("hud-password"));
  EXPECT_FALSE(h.app->store().key());
  EXPECT_EQ(h.count("data"), 1);
  EXPECT_EQ(h.last("data")["locked"], true);
  EXPECT_EQ(h.count("settings"), 0);
  EXPECT_EQ(h.count("toast"), 0);
}

TEST_F(DispatcherTest, ReloadDataForcesAReloadAndFullScreenToggles) {
  h.setPageReady(true);
  dispatcher.handle({{"cmd", "reloadData"}});
  h.settle();
  EXPECT_EQ(h.types(), (Strings{"panelDefs", "data", "signature"}));

  dispatcher.handle({{"cmd", "fullScreen"}});
  EXPECT_EQ(h.window->fullScreenToggles, 1);
}

TEST_F(DispatcherTest, OrbPlaceReachesTheWindow) {
  dispatcher.handle(nlohmann::json::parse(
      R"({"cmd": "orbPlace", "shown": true, "x": 10, "y": 20, "width": 136, "height": 136, "colour": [1, 2, 3]})"));
  ASSERT_TRUE(h.window->orbPlace);
  EXPECT_TRUE(h.window->orbPlace->shown);
  EXPECT_DOUBLE_EQ(h.window->orbPlace->y, 20);
  EXPECT_EQ(h.window->orbPlace->rgb, (std::array<double, 3>{1, 2, 3}));
}

}  // namespace
}  // namespace tavix

// Commands the page should never send but a broken page or a paste can:
// texts past their limits and settings that cannot be saved.

#include <gtest/gtest.h>


#include "bridge/dispatcher.h"
#include "bridge/settings_save.h"
#include "core/text_limits.h"
#include "core/config.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "tests/log_tail.h"
#include "tests/shell_harness.h"
#include "tests/temp_dir.h"
#include "tests/unsaved_prefs.h"

namespace tavix {
namespace {

using json = nlohmann::json;
using testing::ShellHarness;
using testing::TempDir;

class HostileCommandsTest : public ::testing::Test {
 protected:
  HostileCommandsTest() { h.setPageReady(true); }
  void run(const json& body) {
    dispatcher.handle(body);
    h.settle();
  }
  ShellHarness h;
  Dispatcher dispatcher{*h.app};
  TempDir dir;
};

TEST_F(HostileCommandsTest, TextsPastTheirLimitRefuseTheCommandWithAToast) {
  const std::string atLimit(TextLimits::maxTextBytes, 'a');
  const std::string overLimit = atLimit + "a";
  struct Case {
    const char* what;
    json command;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"to-do text at the limit", {{"cmd", "log"}, {"msg", atLimit}}, false},
      {"10 MB to-do text", {{"cmd", "todoAdd"}, {"text", std::string(10u << 20, 'x')}}, true},
      {"notes one byte over", {{"cmd", "todoEdit"}, {"id", "t1"}, {"text", "a"}, {"notes", overLimit}}, true},
      {"deep inside the settings", {{"cmd", "saveSettings"}, {"settings", {{"panelOpts", {{"x", {overLimit}}}}}}}, true},
      {"a key past the limit", {{"cmd", "saveSettings"}, {"settings", {{overLimit, 1}}}}, true},
      {"a brief may be longer", {{"cmd", "log"}, {"md", std::string(512 * 1024, 'm')}}, false},
      {"but not without end", {{"cmd", "writeBrief"}, {"md", std::string((1u << 20) + 1, 'm')}}, true},
  };
  for (const auto& c : cases) {
    h.clearScripts();
    const json before = Settings::current();
    run(c.command);
    const bool toasted = h.last("toast") == json{{"text", TextLimits::tooLongToast}};
    EXPECT_EQ(toasted, c.refused) << c.what;
    if (c.refused) {
      EXPECT_EQ(h.types(), std::vector<std::string>{"toast"}) << c.what << ": nothing else ran";
      EXPECT_EQ(Settings::current(), before) << c.what;
    }
  }
}

// A folder where the preferences file belongs: every save fails. The change
// is not made, for this run either, and the page gets the kept record back.
TEST_F(HostileCommandsTest, ASettingsSaveThatFailsChangesNothingAndSaysSo) {
  json kept = Settings::current();
  kept["name"] = "Grace";
  ASSERT_TRUE(Settings::setCurrent(kept));
  testing::PrefsThatCannotBeSaved unsaved;
  const std::string& file = unsaved.file();
  const std::string folderBefore = h.app->store().folder();

  testing::LogTail log;
  h.clearScripts();
  json record = kept;
  record["name"] = "Ada";
  record["dataFolder"] = dir / "elsewhere";
  run({{"cmd", "saveSettings"}, {"settings", record}});
  EXPECT_EQ(h.types(), (std::vector<std::string>{"toast", "settings"})) << "nothing else of the change ran";
  EXPECT_EQ(h.last("toast"), (json{{"text", SettingsSave::notSavedToast}}));
  EXPECT_EQ(h.last("settings")["name"], "Grace") << "the page shows the kept record again";
  EXPECT_EQ(Settings::current()["name"], "Grace");
  EXPECT_EQ(h.app->store().folder(), folderBefore);
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.starts_with("prefs: could not save " + file);
  EXPECT_TRUE(logged);

  // A key saved with the record unchanged loses nothing, and is not said to.
  h.clearScripts();
  json sameRecord = Settings::current();
  sameRecord["botKey"] = "key-1";
  run({{"cmd", "saveSettings"}, {"settings", sameRecord}});
  EXPECT_EQ(h.count("toast"), 0) << h.last("toast");
  EXPECT_EQ(Keychain::get("bot-key"), "key-1");

  // The next save that works writes the kept record, not the refused one.
  unsaved.lift();
  ASSERT_TRUE(Config::prefs().set("lastWakeBriefAt", 1.0));
  const std::string stored = JsonText::readFile(file).value_or("");
  EXPECT_NE(stored.find("Grace"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("Ada"), std::string::npos) << stored;
}

}  // namespace
}  // namespace tavix

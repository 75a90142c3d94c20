// Commands the page should never send but a broken page or a paste can:
// texts past their limits and settings that cannot be saved.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>

#include "bridge/dispatcher.h"
#include "bridge/settings_save.h"
#include "core/text_limits.h"
#include "core/config.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "tests/log_tail.h"
#include "tests/shell_harness.h"
#include "tests/temp_dir.h"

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

// The settings folder on a read-only file system of its own.
TEST_F(HostileCommandsTest, ASettingsSaveThatFailsIsLoggedAndShown) {
  const std::string folder = std::filesystem::path(Config::prefs().path()).parent_path();
  std::filesystem::create_directories(folder);
  if (::mount("tavix-test", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};
  testing::LogTail log;
  json record = Settings::current();
  record["name"] = "Ada";
  run({{"cmd", "saveSettings"}, {"settings", record}});
  EXPECT_EQ(h.last("toast"), (json{{"text", SettingsSave::notSavedToast}}));
  EXPECT_EQ(Settings::current()["name"], "Ada") << "kept for this session";
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.starts_with("prefs: could not save " + Config::prefs().path());
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tavix

#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include <filesystem>

#include "core/log.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "platform/xdg_paths.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using testing::logText;

TEST(Config, FolderOfADataName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"todos", "todos"},         {"meta", "meta-ads"},   {"kp-checklist", "checklist"},
      {"sales/acme", "sales"},    {"ecommerce/businesses", "ecommerce"}, {"notes", "notes"},
      {"/analytics/x", "analytics"}, {"///", ""},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(Config::folder(name), folder) << name;
}

TEST(Config, DataNamesArePanelsThenWatchedPaths) {
  const auto names = Config::dataNames();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "todos");
  EXPECT_EQ(names[7], "email");
  EXPECT_EQ(names.back(), "sales/tavix");
}

TEST(Config, PathsFollowHomeAndXdg) {
  const std::string home = XdgPaths::home();
  EXPECT_EQ(Config::defaultDataFolder(), home + "/Documents/Tavix");
  EXPECT_EQ(Config::supportDir(), std::string(getenv("XDG_DATA_HOME")) + "/Vendrel Dideruvod");
  EXPECT_TRUE(std::filesystem::is_directory(Config::supportDir()));
  EXPECT_EQ(logPath(), std::string(getenv("XDG_STATE_HOME")) + "/Vendrel Dideruvod.log");
}

TEST(Config, ResolveFolder) {
  const std::string home = XdgPaths::home();
  EXPECT_EQ(Config::resolveFolder(std::nullopt), Config::defaultDataFolder());
  EXPECT_EQ(Config::resolveFolder(""), Config::defaultDataFolder());
  EXPECT_EQ(Config::resolveFolder(home), home);
  EXPECT_EQ(Config::resolveFolder("/nowhere/data"), "/nowhere/data");
  EXPECT_NE(logText().find("data: chosen folder missing: /nowhere/data (no fallback; banner shown)"),
            std::string::npos);
  EXPECT_EQ(Config::resolveFolder("~/Stuff"), home + "/Stuff");
  EXPECT_EQ(Config::resolveFolder("relative/dir"), Config::defaultDataFolder());
  const std::string said = "data: chosen folder is not a full path: relative/dir (using the default folder " +
                           Config::defaultDataFolder() + ")";
  EXPECT_NE(logText().find(said), std::string::npos) << logText();
  EXPECT_EQ(logText().find("missing: relative/dir"), std::string::npos) << "the default is used, nothing is missing";
}

TEST(Config, DriveFolderTakesTheFirstAccountWithMyDrive) {
  const std::string root = XdgPaths::cloudRoot();
  EXPECT_FALSE(Config::driveFolder());
  std::filesystem::create_directories(root + "/GoogleDrive-a@x.com");  // no "My Drive"
  std::filesystem::create_directories(root + "/Dropbox/My Drive");
  EXPECT_FALSE(Config::driveFolder());
  std::filesystem::create_directories(root + "/GoogleDrive-c@x.com/My Drive");
  std::filesystem::create_directories(root + "/GoogleDrive-b@x.com/My Drive");
  EXPECT_EQ(Config::driveFolder(), root + "/GoogleDrive-b@x.com/My Drive/Tavix");
}

TEST(Config, BusinessDataNames) {
  using nlohmann::json;
  // The businesses are read from the settings; the next test starts without them.
  struct ClearSettings {
    ~ClearSettings() { Settings::setCurrent(json::object()); }
  } clear;
  EXPECT_TRUE(Config::businessDataNames().empty());
  Settings::setCurrent({{"panelOpts", {{"shopify", {{"businesses", json::array({{{"id", "Acme"}}, {{"id", "a b"}}, {{"id", 7}}, {{"id", "acme"}}})}}}}}});
  EXPECT_EQ(Config::businessDataNames(), (std::vector<std::string>{"sales/acme", "visits/acme", "analytics/acme",
                                                                   "sales/acme", "visits/acme", "analytics/acme"}));
  // One element that is not an object empties the list.
  Settings::setCurrent({{"panelOpts", {{"shopify", {{"businesses", json::array({{{"id", "acme"}}, "x"})}}}}}});
  EXPECT_TRUE(Config::businessDataNames().empty());
}

// The suite is read once, at first use, and holds for the whole process: each
// case runs in a fresh process of its own.
TEST(Config, SandboxSuite) {
  struct Case {
    const char* env;
    std::optional<std::string> suite;
    std::optional<std::string> service;  // none: not checked
    std::string prefsFile;
  };
  const Case cases[] = {
      {"qa", "qa", "com.orvanesoft.vendrel-dashboard.sandbox.qa", "prefs-qa.json"},
      {"", std::nullopt, "com.orvanesoft.vendrel-dashboard", "prefs.json"},
      // A suite that cannot be a file name uses the standard store.
      {"../escape", "../escape", std::nullopt, "prefs.json"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          setenv("TAVIX_PREFS_SUITE", c.env, 1);
          const std::string prefs = std::string(getenv("XDG_CONFIG_HOME")) + "/Vendrel Dideruvod/" + c.prefsFile;
          bool ok = Config::sandboxSuite() == c.suite && Config::prefs().path() == prefs &&
                    (!c.service || Config::keychainService() == *c.service);
          setenv("TAVIX_PREFS_SUITE", "other", 1);
          ok = ok && Config::sandboxSuite() == c.suite;  // fixed at first use
          if (!ok) fprintf(stderr, "suite %s, prefs %s\n", Config::sandboxSuite().value_or("(none)").c_str(),
                           Config::prefs().path().c_str());
          std::filesystem::remove_all(getenv("HOME"));  // this process's own
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "TAVIX_PREFS_SUITE=" << c.env;
  }
}

}  // namespace
}  // namespace tavix

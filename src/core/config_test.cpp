#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
  EXPECT_TRUE(Config::businessDataNames().empty());
  Settings::setCurrent({{"panelOpts", {{"shopify", {{"businesses", json::array({{{"id", "Acme"}}, {{"id", "a b"}}, {{"id", 7}}, {{"id", "acme"}}})}}}}}});
  EXPECT_EQ(Config::businessDataNames(), (std::vector<std::string>{"sales/acme", "visits/acme", "analytics/acme",
                                                                   "sales/acme", "visits/acme", "analytics/acme"}));
  // One element that is not an object empties the list.
  Settings::setCurrent({{"panelOpts", {{"shopify", {{"businesses", json::array({{{"id", "acme"}}, "x"})}}}}}});
  EXPECT_TRUE(Config::businessDataNames().empty());
}

TEST(Config, SandboxSuite) {
  setenv("TAVIX_PREFS_SUITE", "qa", 1);
  EXPECT_EQ(Config::sandboxSuite(), "qa");
  EXPECT_EQ(Config::keychainService(), "com.orvanesoft.vendrel-dashboard.sandbox.qa");
  EXPECT_EQ(Config::prefs().path(), std::string(getenv("XDG_CONFIG_HOME")) + "/Vendrel Dideruvod/prefs-qa.json");
  setenv("TAVIX_PREFS_SUITE", "other", 1);
  EXPECT_EQ(Config::sandboxSuite(), "qa") << "fixed at first use";
}

TEST(Config, EmptySuiteIsAnOrdinaryRun) {
  setenv("TAVIX_PREFS_SUITE", "", 1);
  EXPECT_FALSE(Config::sandboxSuite());
  EXPECT_EQ(Config::keychainService(), "com.orvanesoft.vendrel-dashboard");
  EXPECT_EQ(Config::prefs().path(), std::string(getenv("XDG_CONFIG_HOME")) + "/Vendrel Dideruvod/prefs.json");
}

TEST(Config, SuiteThatCannotBeAFileNameUsesTheStandardStore) {
  setenv("TAVIX_PREFS_SUITE", "../escape", 1);
  EXPECT_EQ(Config::prefs().path(), std::string(getenv("XDG_CONFIG_HOME")) + "/Vendrel Dideruvod/prefs.json");
}

}  // namespace
}  // namespace tavix

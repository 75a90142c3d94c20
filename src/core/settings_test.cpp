#include "core/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "core/config.h"
#include "core/json_text.h"
#include "platform/prefs.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

void storeRaw(const std::string& text) { Config::prefs().set(Settings::prefsKey, text); }

TEST(SettingsCurrent, DefaultsUnderWhatIsStored) {
  Settings::setCurrent(json::object());  // nothing stored by an earlier test
  const json defaults = Settings::current();
  EXPECT_EQ(defaults.size(), 24u);
  EXPECT_EQ(defaults["dataFolder"], Config::defaultDataFolder());
  EXPECT_EQ(defaults["elevenLabsVoiceId"], "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ(defaults["panels"], json({{"checklist", false}, {"suppliers", false}, {"shopify", false}}));

  for (const char* bad : {"not json", "[1,2]", "\"text\"", ""}) {
    storeRaw(bad);
    EXPECT_EQ(Settings::current(), defaults) << bad;
  }
  storeRaw(R"({"panels":{"todos":true},"weatherLocation":"Oslo","setupDone":"yes"})");
  const json merged = Settings::current();
  EXPECT_EQ(merged["panels"], json({{"todos", true}})) << "the merge is shallow";
  EXPECT_EQ(merged["weatherLocation"], "Oslo");
  EXPECT_EQ(merged["setupDone"], "yes") << "wrong types pass through";
  EXPECT_EQ(merged["style"], "glass");
}

// A record the next save would replace with defaults is kept aside first.
TEST(SettingsCurrent, ADamagedRecordIsKeptAsideAndLogged) {
  const json raw[] = {"{\"name\":\"Ada\"", 5, json::array({1})};
  for (const auto& value : raw) {
    testing::LogTail log;
    Config::prefs().set(Settings::prefsKey, value);
    EXPECT_EQ(Settings::current(), Settings::defaults()) << value;
    EXPECT_FALSE(Config::prefs().get(Settings::prefsKey)) << value;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << value;
    const std::regex said(R"(settings: the stored record could not be read \((.+)\); kept as (settings\.v1\.damaged-\S+), using defaults)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, said)) << lines[0];
    EXPECT_EQ(Config::prefs().get(m[2].str()), value) << "kept as it was";
  }
}

TEST(SettingsCurrent, WritingStoresTheWholeRecordCompactly) {
  Settings::setCurrent(json::object());  // nothing stored by an earlier test
  json record = Settings::current();
  record["setupDone"] = true;
  Settings::setCurrent(record);
  const auto stored = Config::prefs().getString(Settings::prefsKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find('\n'), std::string::npos);
  EXPECT_EQ(JsonText::parseObject(*stored)->size(), 24u);
  EXPECT_EQ(Settings::current()["setupDone"], true);
}

TEST(SettingsLayoutBackup, WritesBothPlacesAndReadsInOrder) {
  TempDir data;
  const std::string support = Config::supportDir() + "/layout-backup.json";
  Settings::writeLayoutBackup(json::object(), data.path());
  EXPECT_FALSE(std::filesystem::exists(support));

  Settings::writeLayoutBackup({{"cols", 3}}, data.path() + "/missing");
  EXPECT_TRUE(std::filesystem::exists(support));
  EXPECT_FALSE(std::filesystem::exists(data.path() + "/missing"));

  Settings::writeLayoutBackup({{"cols", 4}}, data.path());
  const json file = json::parse(data.read("layout-backup.json"));
  EXPECT_EQ(file["schema"], "tavix.layout.backup.v1");
  EXPECT_EQ(file["layout"], json({{"cols", 4}}));
  EXPECT_TRUE(std::regex_match(file["backedUpAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  EXPECT_EQ(Settings::readLayoutBackup(data.path()), json({{"cols", 4}})) << "data folder first";
  data.write("layout-backup.json", R"({"schema":"tavix.layout.backup.v1","layout":{}})");
  EXPECT_EQ(Settings::readLayoutBackup(data.path()), json({{"cols", 4}})) << "empty layout: support folder";
  data.write("layout-backup.json", R"({"cols":9})");
  EXPECT_EQ(Settings::readLayoutBackup(data.path()), json({{"cols", 9}})) << "a bare older layout";
  // A damaged data-folder copy gives way to the support folder's.
  const std::string damaged[] = {
      "garbage",
      R"({"layout":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
      R"({"layout":{"cols":5},"pad":")" + std::string(17u << 20, ' ') + "\"}",
  };
  for (const auto& text : damaged) {
    data.write("layout-backup.json", text);
    EXPECT_EQ(Settings::readLayoutBackup(data.path()), json({{"cols", 4}})) << text.substr(0, 40);
  }
  std::filesystem::remove(data.path() + "/layout-backup.json");
  ASSERT_EQ(::mkfifo((data.path() + "/layout-backup.json").c_str(), 0600), 0);
  EXPECT_EQ(Settings::readLayoutBackup(data.path()), json({{"cols", 4}})) << "a FIFO neither blocks nor counts";

  json record = Settings::current();
  record["layoutBackup"] = {{"from", "settings"}};
  Settings::setCurrent(record);
  EXPECT_EQ(Settings::readLayoutBackup(data.path()), json({{"from", "settings"}}));

  std::filesystem::remove(support);
  record["layoutBackup"] = json::object();
  Settings::setCurrent(record);
  EXPECT_FALSE(Settings::readLayoutBackup(std::nullopt));
}

}  // namespace
}  // namespace tavix

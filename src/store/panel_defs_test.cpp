#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.h"
#include "core/log.h"
#include "store/data_store.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

using testing::logText;

std::vector<std::string> ids(const std::vector<json>& defs) {
  std::vector<std::string> out;
  for (const auto& def : defs) out.push_back(def["id"]);
  return out;
}

TEST(PanelDefs, ReadsOnlyDefinitionFilesInNameOrder) {
  TempDir dir;
  dir.write("panels/b.json", R"({"id": "b", "type": "list"})");
  dir.write("panels/A.json", R"({"id": "A", "type": "list"})");
  dir.write("panels/a.json", R"({"id": "a", "type": "list"})");
  dir.write("panels/Cash.JSON", R"({"id": "upper", "type": "list"})");
  dir.write("panels/enable-request.json", R"({"enable": ["a"]})");
  dir.write("panels/Enable-Request-2.json", R"({"enable": ["b"]})");
  dir.write("panels/.hidden.json", R"({"id": "hidden", "type": "list"})");
  dir.write("panels/How to add a panel.txt", "guide");
  const std::size_t logBefore = logText().size();

  DataStore store(dir.path());
  const auto defs = store.loadPanelDefs();
  EXPECT_EQ(ids(defs), (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(logText().substr(logBefore), "");
}

TEST(PanelDefs, DataIsCleanedSoItNeverLeavesTheDataFolder) {
  struct Case {
    json def;
    std::string data;  // "" when the definition is skipped
  };
  const std::vector<Case> cases = {
      {{{"id", "cash"}, {"type", "stats"}}, "cash"},
      {{{"id", "cash"}, {"type", "stats"}, {"data", ""}}, "cash"},
      {{{"id", "cash"}, {"type", "stats"}, {"data", 7}}, "cash"},
      {{{"id", "cash"}, {"type", "stats"}, {"data", "sales/x"}}, "salesx"},
      {{{"id", "cash"}, {"type", "stats"}, {"data", "../../etc"}}, "etc"},
      {{{"id", "cash"}, {"type", "stats"}, {"data", " money \n"}}, "money"},
      {{{"id", "cash"}, {"type", "stats"}, {"data", "/.."}}, "cash"},
      {{{"id", "../board"}, {"type", "projects"}}, "board"},
      {{{"id", ".."}, {"type", "list"}}, ""},
      {{{"id", "/"}, {"type", "list"}, {"data", " .. "}}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("panels/p.json", c.def.dump());
    const std::size_t logBefore = logText().size();
    DataStore store(dir.path());
    const auto defs = store.loadPanelDefs();
    if (c.data.empty()) {
      EXPECT_TRUE(defs.empty()) << c.def;
      EXPECT_TRUE(store.extraNames().empty()) << c.def;
      EXPECT_NE(logText().substr(logBefore).find("panels: skipped p.json\n"), std::string::npos) << c.def;
      continue;
    }
    ASSERT_EQ(defs.size(), 1u) << c.def;
    json expected = c.def;
    expected["data"] = c.data;  // every other member as it was, the id uncleaned
    EXPECT_EQ(defs[0], expected);
    EXPECT_EQ(store.extraNames(), std::vector<std::string>{c.data});
  }
}

TEST(PanelDefs, BadDefinitionsAreSkippedAndLogged) {
  TempDir dir;
  dir.write("panels/1-no-type.json", R"({"id": "x"})");
  dir.write("panels/2-numeric-id.json", R"({"id": 7, "type": "list"})");
  dir.write("panels/3-empty-id.json", R"({"id": "", "type": "list"})");
  dir.write("panels/4-type-not-text.json", R"({"id": "y", "type": 1})");
  dir.write("panels/5-bad.json", R"({"id": "z", "type": )");
  dir.write("panels/6-array.json", R"([{"id": "w", "type": "list"}])");
  std::filesystem::create_directories(dir / "panels/7-folder.json");
  dir.write("panels/8-good.json",
            R"({"id": "cash", "type": "stats", "title": "Cash", "description": "Money in the bank", "extra": [1]})");
  const std::size_t logBefore = logText().size();

  DataStore store(dir.path());
  const auto defs = store.loadPanelDefs();
  ASSERT_EQ(ids(defs), std::vector<std::string>{"cash"});
  EXPECT_EQ(defs[0], json::parse(R"({"id": "cash", "type": "stats", "title": "Cash", "description": "Money in the bank",
                                    "extra": [1], "data": "cash"})"));
  const std::string added = logText().substr(logBefore);
  for (const char* name : {"1-no-type.json", "2-numeric-id.json", "3-empty-id.json", "4-type-not-text.json",
                           "5-bad.json", "6-array.json", "7-folder.json"}) {
    EXPECT_NE(added.find(std::string("panels: skipped ") + name + "\n"), std::string::npos) << name;
  }
  EXPECT_EQ(added.find("8-good.json"), std::string::npos);
}

TEST(PanelDefs, DataNamesJoinTheStoreAndLeaveWithTheFolder) {
  TempDir dir;
  dir.write("panels/cash.json", R"({"id": "cash", "type": "stats"})");
  dir.write("panels/cash2.json", R"({"id": "cash-too", "type": "list", "data": "cash"})");
  dir.write("panels/mine.json", R"({"id": "mine", "type": "list", "data": "todos"})");
  dir.write("cash/cash.json", R"({"stats": []})");

  DataStore store(dir.path());
  store.loadPanelDefs();
  EXPECT_EQ(store.extraNames(), (std::vector<std::string>{"cash", "cash", "todos"}));
  auto names = store.names();
  std::vector<std::string> expected = Config::dataNames();
  expected.insert(expected.end(), {"cash", "cash"});  // a built-in name is not listed again
  EXPECT_EQ(names, expected);
  store.refresh(true);
  EXPECT_EQ(store.snapshot()["cash"], json::parse(R"({"stats": []})"));

  std::filesystem::remove_all(dir / "panels");
  EXPECT_TRUE(store.loadPanelDefs().empty());
  EXPECT_TRUE(store.extraNames().empty());
}

TEST(PanelDefs, EnableRequestNames) {
  struct Case {
    const char* name;
    bool request;
  };
  const Case cases[] = {
      {"enable-request.json", true},     {"Enable-Request-7.JSON", true}, {"ENABLE-REQUEST.json", true},
      {"enable-requests-2.json", true},  {"enable-request.txt", false},   {"my-enable-request.json", false},
      {"enable_request.json", false},    {"cash.json", false},            {"enable-request", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DataStore::isEnableRequest(c.name), c.request) << c.name;
}

}  // namespace
}  // namespace tavix

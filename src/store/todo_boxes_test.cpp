/*
 * Checks how to-do items and settings are read, by parsing short JSON texts and calling the static
 * readers directly, without any data file. Each item is judged for its box and for urgency in both
 * layouts, since the two layouts can disagree about the same item. Odd types and spellings are
 * mixed in to pin down the defaults.
 */
#include "store/todo_boxes.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "store/data_store.h"

namespace tavix {
namespace {

using nlohmann::json;

TEST(TodoBoxes, BoxAndUrgencyInBothLayouts) {
  struct Case {
    const char* item;
    const char* box;
    bool urgentInList;
    bool urgentInMatrix;
  };
  // "Park" isn't a box because names are compared exactly, so the urgent flag decides. "DONE" does
  // count as done, since the status is lowered first. A status of 5 reads as "open", and "yes" is
  // not a true flag.
  const Case cases[] = {
      {R"({"urgent":true})", "do-first", true, true},
      {R"({"urgent":true,"box":"schedule"})", "schedule", true, false},
      {R"({"urgent":true,"status":"DONE"})", "schedule", false, false},
      {R"({"urgent":true,"status":"Waiting"})", "do-first", true, false},
      {R"({"box":"do-first","status":"Open"})", "do-first", false, true},
      {R"({"box":"do-first","status":"done"})", "do-first", false, false},
      {R"({"box":"Park","urgent":true})", "do-first", true, true},
      {R"({"box":"Park"})", "schedule", false, false},
      {R"({"box":"delegate","urgent":true})", "delegate", true, false},
      {R"({"urgent":"yes"})", "schedule", false, false},
      {R"({"urgent":true,"status":5})", "do-first", true, true},
  };
  for (const auto& c : cases) {
    const json item = json::parse(c.item);
    EXPECT_EQ(DataStore::todoBoxOf(item), c.box) << c.item;
    EXPECT_EQ(DataStore::todoIsUrgent(item, false), c.urgentInList) << c.item;
    EXPECT_EQ(DataStore::todoIsUrgent(item, true), c.urgentInMatrix) << c.item;
  }
}

TEST(TodoBoxes, StatusReadsInLowerCaseAndDefaultsToOpen) {
  EXPECT_EQ(TodoItem::status(json::parse(R"({"status":"Waiting"})")), "waiting");
  // The umlaut shows that lowering goes beyond ASCII letters.
  EXPECT_EQ(TodoItem::status(json::parse(R"({"status":"ÄRGER"})")), "ärger");
  EXPECT_EQ(TodoItem::status(json::parse(R"({"status":null})")), "open");
  EXPECT_EQ(TodoItem::status(json::object()), "open");
  EXPECT_TRUE(TodoItem::isBox("park"));
  EXPECT_FALSE(TodoItem::isBox("Park"));
  EXPECT_FALSE(TodoItem::isBox(""));
}

TEST(TodoBoxes, MatrixOnlyForTheExactSetting) {
  const std::pair<const char*, bool> cases[] = {
      {R"({})", false},
      {R"({"panelOpts":{"todos":{"layout":"matrix"}}})", true},
      {R"({"panelOpts":{"todos":{"layout":"Matrix"}}})", false},
      {R"({"panelOpts":{"todos":{"layout":"list"}}})", false},
      {R"({"panelOpts":{"todos":["matrix"]}})", false},
      {R"({"panelOpts":"matrix"})", false},
      {R"({"panelOpts":{"todos":{"layout":1}}})", false},
  };
  for (const auto& [settings, matrix] : cases)
    EXPECT_EQ(DataStore::todoMatrixOn(json::parse(settings)), matrix) << settings;

  // Has to run before setCurrent: the overload without an argument looks at the current settings
  // on each call.
  EXPECT_FALSE(DataStore::todoMatrixOn());
  Settings::setCurrent(json::parse(R"({"panelOpts":{"todos":{"layout":"matrix"}}})"));
  EXPECT_TRUE(DataStore::todoMatrixOn()) << "reads the current settings";
}

}  // namespace
}  // namespace tavix

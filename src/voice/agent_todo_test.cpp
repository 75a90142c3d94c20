#include "voice/agent_todo.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "store/data_store.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;

TEST(AgentTodo, UrgencyGoesIntoTheFirstBoxWhenTheMatrixIsOn) {
  const json matrix = json::parse(R"({"panelOpts":{"todos":{"layout":"matrix"}}})");
  struct Case {
    const char* name;
    json settings;
    bool urgent;
    bool storedUrgent;
    const char* box;  // none: no box
  } cases[] = {
      {"matrix, urgent", matrix, true, false, "do-first"},
      {"matrix, not urgent", matrix, false, false, nullptr},
      {"list, urgent", json::object(), true, true, nullptr},
      {"list, not urgent", json::object(), false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.write("todos.json", R"({"items":[]})");
    DataStore store(dir.path());
    ASSERT_TRUE(AgentTodo::add(store, c.settings, "Call Ann", "SALES", c.urgent));
    const json items = json::parse(JsonText::readFile(dir / "todos.json").value_or("{}"))["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["text"], "Call Ann");
    EXPECT_EQ(items[0]["venture"], "SALES");
    EXPECT_EQ(items[0]["urgent"], c.storedUrgent);
    EXPECT_EQ(items[0].contains("box") ? items[0]["box"] : json(), c.box ? json(c.box) : json());
    EXPECT_EQ(items[0].contains("owner"), false);
    EXPECT_FALSE(AgentTodo::isPrivate(store));
  }
}

TEST(AgentTodo, FailsWithoutAToDoFileAndKnowsAnEncryptedOne) {
  testing::TempDir dir;
  DataStore store(dir.path());
  EXPECT_FALSE(AgentTodo::add(store, json::object(), "Call Ann", "OPS", false));
  dir.write("todos.json.enc", "sealed");
  EXPECT_TRUE(AgentTodo::isPrivate(store));
}

}  // namespace
}  // namespace tavix

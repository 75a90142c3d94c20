// The user's assistant, in another process, rewrites a file once during
// each of the dashboard's edits of it. Every edit either lands on top of what
// it read or answers that the list changed; no assistant entry is ever lost.
// (The assistant checks nothing, so it may undo a dashboard edit; a supplier
// edit then finds the list as the assistant left it and says so.)

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "store/data_store.h"
#include "tests/assistant_write.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

const std::string kChanged = "The list changed a moment ago. Try again.";

struct Kind {
  const char* what;
  std::string file;
  std::string document;
  std::string assistantList;  // where the assistant appends {"id": "a<n>"}
  // One dashboard edit, chosen by the state the file shows.
  std::function<Refusal(DataStore&, bool state)> edit;
  std::function<bool(const json&)> stateIn;
  std::set<std::string> allowed;  // answers besides success
};

TEST(EditRace, NoAssistantWriteIsLostAndNoEditLandsOnStaleContent) {
  const Kind kinds[] = {
      {"suppliers",
       "suppliers/suppliers.json",
       R"({"suppliers": [{"id": "keep", "name": "Keep"}]})",
       "/suppliers",
       [](DataStore& s, bool present) {
         return present ? s.deleteSupplier("keep").second : s.restoreSupplier("keep").second;
       },
       [](const json& doc) {
         for (const auto& s : doc["suppliers"]) {
           if (s["id"] == "keep") return true;
         }
         return false;
       },
       {kChanged, "That supplier isn't in the list any more.", "That supplier is already back in the list.",
        "Nothing to undo."}},
      {"checklist",
       "checklist/kp-checklist.json",
       R"({"groups": [{"items": [{"heading": "Keep", "status": "todo"}]}, {"items": []}]})",
       "/groups/1/items",
       [](DataStore& s, bool done) { return s.tickProject("kp-checklist", "", "", "", 0, 0, "Keep", !done); },
       [](const json& doc) { return doc["groups"][0]["items"][0]["status"] == "done"; },
       {kChanged}},
      {"board ticks",
       "projects/projects.json",
       R"({"projects": [{"id": "p", "categories": [{"id": "c", "tasks": [{"id": "keep", "status": "todo"}]}]}]})",
       "/projects/0/categories/0/tasks",
       [](DataStore& s, bool done) { return s.tickProject("projects", "p", "c", "keep", -1, -1, "", !done); },
       [](const json& doc) { return doc["projects"][0]["categories"][0]["tasks"][0]["status"] == "done"; },
       {kChanged}},
  };
  constexpr int kRounds = 150;
  for (const auto& kind : kinds) {
    TempDir dir;
    const std::string path = dir.write(kind.file, kind.document);
    DataStore store(dir.path());
    testing::AssistantInStep assistant(path, kind.assistantList, [](int n) {
      return json{{"id", "a" + std::to_string(n)}};
    });
    int landed = 0;
    for (int n = 0; n < kRounds; ++n) {
      const bool state = kind.stateIn(json::parse(dir.read(kind.file)));
      const auto answer = assistant.during([&] { return kind.edit(store, state); });
      if (!answer) {
        ++landed;
      } else {
        ASSERT_TRUE(kind.allowed.contains(*answer)) << kind.what << ": " << *answer;
      }
    }
    ASSERT_EQ(assistant.finish(), 0) << kind.what << ": the assistant failed";

    const json doc = json::parse(dir.read(kind.file));
    std::set<std::string> ids;
    for (const auto& entry : doc.at(json::json_pointer(kind.assistantList))) ids.insert(entry.value("id", ""));
    for (int n = 0; n < kRounds; ++n) {
      EXPECT_TRUE(ids.count("a" + std::to_string(n))) << kind.what << " lost a" << n;
    }
    EXPECT_GT(landed, 0) << kind.what;
  }
}

}  // namespace
}  // namespace tavix

// The user's assistant, in another process, keeps rewriting a file (read,
// add its own numbered entry, write a temporary file, rename) while the
// dashboard edits the same file. Every edit either lands on top of what it
// read or answers that the list changed; no assistant entry is ever lost.
// (The assistant checks nothing, so it may undo a dashboard edit; a supplier
// edit then finds the list as the assistant left it and says so.)

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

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
  constexpr int kAssistantWrites = 150;
  for (const auto& kind : kinds) {
    TempDir dir;
    const std::string path = dir.write(kind.file, kind.document);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 0; n < kAssistantWrites; ++n) {
        if (!testing::assistantAppends(path, kind.assistantList, {{"id", "a" + std::to_string(n)}})) _exit(3);
        if (n % 8 == 0) usleep(200);
      }
      _exit(0);
    }

    DataStore store(dir.path());
    int landed = 0, edits = 0, status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 || edits < 100) {
      ++edits;
      const bool state = kind.stateIn(json::parse(dir.read(kind.file)));
      const auto answer = kind.edit(store, state);
      if (!answer) {
        ++landed;
      } else {
        ASSERT_TRUE(kind.allowed.contains(*answer)) << kind.what << ": " << *answer;
      }
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kind.what << ": assistant failed: " << status;

    const json doc = json::parse(dir.read(kind.file));
    std::set<std::string> ids;
    for (const auto& entry : doc.at(json::json_pointer(kind.assistantList))) ids.insert(entry.value("id", ""));
    for (int n = 0; n < kAssistantWrites; ++n) {
      EXPECT_TRUE(ids.count("a" + std::to_string(n))) << kind.what << " lost a" << n;
    }
    EXPECT_GT(landed, 0) << kind.what;
  }
}

}  // namespace
}  // namespace tavix

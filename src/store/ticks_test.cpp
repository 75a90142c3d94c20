/*
 * Ticks entries through DataStore::tickProject and compares the answer and the JSON left on disk.
 * The cleaned source name picks the file and with it the way an entry is addressed: the checklist
 * goes by group and item position plus the displayed title, a board by project, category and task
 * id. Each table case starts from fresh files, so no case sees another's change. A refused tick
 * must leave the content as it was.
 */
#include <gtest/gtest.h>

#include "store/data_store.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

// The three items cover the three displayed titles: the heading wins over the text ("Install"),
// the text stands in for a missing heading ("Choose"), and with neither the title is empty.
constexpr const char* kChecklist = R"({"title": "Launch", "groups": [
  {"id": "g", "items": [{"heading": "Install", "text": "Install it", "status": "doing"},
                        {"text": "Choose", "status": "done", "doneAt": "2026-01-01T00:00:00Z", "doneBy": "assistant"},
                        {"status": "todo"}]}]})";
// Entries without an id come first, so the search has to pass over them and the task sits at
// position 1 of its list, as the expected pointers say.
constexpr const char* kBoard = R"({"projects": [
  {"title": "no id"},
  {"id": "p", "categories": [{"id": "c", "tasks": [{"title": "no id"}, {"id": "t", "status": "todo", "note": "kept"}]}]}]})";

TEST(Ticks, TickTheNamedItemOrRefuse) {
  struct Case {
    std::string source, pid, cid, tid;
    std::int64_t gi, ii;
    std::string title;
    bool done;
    // Empty when the tick goes through, else the refusal.
    std::optional<std::string> answer;
    std::string file, item;  // the ticked item, as a JSON pointer into the file
  };
  const std::string gone = "That item isn't in the checklist any more.";
  const std::string lost = "That task isn't in the file any more.";
  // Cleaning turns " kp-checklist\n" into the checklist and "../projects" into "projects"; an
  // empty source also means "projects". "Install it" is refused because the heading is what is
  // displayed. Positions start at 0, so group 1 and item 3 are one past the end. Boards ignore
  // positions, so -1 does no harm there.
  const Case cases[] = {
      {"kp-checklist", "", "", "", 0, 0, "Install", true, std::nullopt, "checklist/kp-checklist.json",
       "/groups/0/items/0"},
      {"kp-checklist", "", "", "", 0, 1, "Choose", false, std::nullopt, "checklist/kp-checklist.json",
       "/groups/0/items/1"},
      {"kp-checklist", "", "", "", 0, 2, "", true, std::nullopt, "checklist/kp-checklist.json", "/groups/0/items/2"},
      {" kp-checklist\n", "", "", "", 0, 0, "Install", true, std::nullopt, "checklist/kp-checklist.json",
       "/groups/0/items/0"},
      {"kp-checklist", "", "", "", 0, 0, "Install it", true, "The checklist changed a moment ago. Try again.",
       "checklist/kp-checklist.json", ""},
      {"kp-checklist", "", "", "", -1, 0, "Install", true, gone, "checklist/kp-checklist.json", ""},
      {"kp-checklist", "", "", "", 1, 0, "Install", true, gone, "checklist/kp-checklist.json", ""},
      {"kp-checklist", "", "", "", 0, 3, "", true, gone, "checklist/kp-checklist.json", ""},
      {"", "p", "c", "t", 0, 0, "", true, std::nullopt, "projects/projects.json", "/projects/1/categories/0/tasks/1"},
      {"../projects", "p", "c", "t", -1, -1, "", false, std::nullopt, "projects/projects.json",
       "/projects/1/categories/0/tasks/1"},
      {"launch", "p", "c", "t", 0, 0, "", true, std::nullopt, "launch/launch.json", "/projects/1/categories/0/tasks/1"},
      {"projects", "p", "c", "x", 0, 0, "", true, lost, "projects/projects.json", ""},
      {"projects", "p", "x", "t", 0, 0, "", true, lost, "projects/projects.json", ""},
      {"projects", "x", "c", "t", 0, 0, "", true, lost, "projects/projects.json", ""},
      {"projects", "", "", "", 0, 0, "", true, lost, "projects/projects.json", ""},
      {"nothing", "p", "c", "t", 0, 0, "", true, "No nothing file in the data folder.", "", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("checklist/kp-checklist.json", kChecklist);
    dir.write("projects/projects.json", kBoard);
    dir.write("launch/launch.json", kBoard);
    DataStore store(dir.path());
    const std::string what = "[" + c.source + "] " + std::to_string(c.gi) + "/" + std::to_string(c.ii);
    EXPECT_EQ(store.tickProject(c.source, c.pid, c.cid, c.tid, c.gi, c.ii, c.title, c.done), c.answer) << what;
    // No file belongs to an unknown source, so there is nothing to read back.
    if (c.file.empty()) continue;
    // Both boards start from the same text, so the folder name is enough to tell which original to
    // compare with.
    if (c.answer) {
      EXPECT_EQ(json::parse(dir.read(c.file)), json::parse(c.file.starts_with("checklist") ? kChecklist : kBoard))
          << what;
      continue;
    }
    const json doc = json::parse(dir.read(c.file));
    const json item = doc.at(json::json_pointer(c.item));
    EXPECT_EQ(item["status"], c.done ? "done" : "todo") << what;
    // Unticking removes the key; the "Choose" item starts with one, so its case shows the removal.
    EXPECT_EQ(item.contains("doneAt"), c.done) << what;
    if (c.done) {
      EXPECT_EQ(item["doneAt"], doc["updated"]) << what;
    }
    // A missing "doneBy" reads as "", which is what an unticked item must give.
    EXPECT_EQ(item.value("doneBy", ""), c.done ? "user" : "") << what;
    EXPECT_EQ(item["updatedAt"], doc["updated"]) << what;
    EXPECT_EQ(item["updatedBy"], "user") << what;
    EXPECT_EQ(doc["updatedBy"], "user") << what;
  }
}

// One element that isn't an object makes the whole task list unusable, so the tick is refused even
// though t stands before "loose" and would match.
TEST(Ticks, ABoardWithAnEntryOfAnotherKindIsNotTicked) {
  TempDir dir;
  const std::string file =
      R"({"projects": [{"id": "p", "categories": [{"id": "c", "tasks": [{"id": "t"}, "loose"]}]}]})";
  dir.write("projects/projects.json", file);
  DataStore store(dir.path());
  EXPECT_EQ(store.tickProject("projects", "p", "c", "t", 0, 0, "", true), "That task isn't in the file any more.");
  EXPECT_EQ(dir.read("projects/projects.json"), file);
}

}  // namespace
}  // namespace tavix

/*
 * Sends edit commands through a dispatcher to a store on a temporary folder, then checks which
 * messages reach the page, in what order, and what is left on the disk and in the settings. run()
 * clears the recorded messages before each command, while answer() doesn't, so after an answer the
 * tests see everything sent since the last run(). Steps within a test build on each other: a board
 * created early on is saved, deleted and restored later, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/settings_save.h"
#include "core/settings.h"
#include "tests/shell_harness.h"
#include "tests/temp_dir.h"
#include "tests/unsaved_prefs.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::ShellHarness;
using testing::TempDir;
using Strings = std::vector<std::string>;

// The real dispatcher and delegate (on fakes) with the store on a temporary
// data folder and the page ready.
class EditCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is set before the page counts as ready. Anything sent during the setup is out of
    // the way by the first check, because run() clears the messages.
    h.app->store().setFolder(dir.path());
    h.setPageReady(true);
  }

  // Sends one command and lets its work and replies finish.
  void run(const json& body) {
    h.clearScripts();
    dispatcher.handle(body);
    h.settle();
  }
  // Answers the open confirmation and lets what follows finish.
  void answer(bool confirmed) {
    h.confirmer.answer(confirmed);
    // The deletion starts only after the answer and crosses the work queue, so the queues have to
    // settle a second time.
    h.settle();
  }
  std::string toast() const { return h.last("toast").value("text", ""); }

  // The order of these members matters: the dispatcher refers to the app in the harness, and the
  // folder has to outlive both, so it is declared first and destroyed last.
  TempDir dir;
  ShellHarness h;
  Dispatcher dispatcher{*h.app};
};

TEST_F(EditCommands, SupplierDeleteAsksFirstAndRestoreUndoesIt) {
  // The second supplier has no name on purpose; the last step shows that its id is used instead.
  dir.write("suppliers/suppliers.json", R"({"suppliers": [{"id": "s1", "name": "Acme"}, {"id": "s2"}]})");

  // The id is blank once trimmed, so the command stops before the question.
  run({{"cmd", "supplierDelete"}, {"id", " \n"}, {"name", "Acme"}});
  EXPECT_TRUE(h.confirmer.asked.empty());

  // The page says "Acme Ltd" while the file says "Acme". The question uses the first, the toast
  // after the deletion the second.
  run({{"cmd", "supplierDelete"}, {"id", " s1 "}, {"name", "Acme Ltd"}});
  ASSERT_EQ(h.confirmer.asked.size(), 1u);
  const auto& question = h.confirmer.asked[0];
  EXPECT_EQ(question.message, "Delete “Acme Ltd” from Quote requests?");
  EXPECT_EQ(question.detail,
            "It's removed from the list. You can Undo straight after, and the deleted record is kept in the file so "
            "Undo still works after a refresh.");
  EXPECT_EQ(question.confirm, "Delete");
  EXPECT_EQ(question.cancel, "Cancel");
  EXPECT_EQ(h.types(), Strings{}) << "nothing happens before the answer";

  answer(false);
  EXPECT_EQ(h.types(), Strings{});
  // After a "no", both records are still in the file.
  EXPECT_EQ(json::parse(dir.read("suppliers/suppliers.json"))["suppliers"].size(), 2u);

  // A name that is a number is ignored, and the question falls back to the id.
  run({{"cmd", "supplierDelete"}, {"id", "s1"}, {"name", 5}});
  EXPECT_EQ(h.confirmer.asked.back().message, "Delete “s1” from Quote requests?");
  answer(true);
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), "Deleted Acme. Undo is in the panel.");
  EXPECT_EQ(h.last("data")["suppliers"]["suppliers"].size(), 1u) << "the snapshot is read after the edit";

  run({{"cmd", "supplierRestore"}, {"id", "s1"}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), "Restored Acme.");
  // With nothing left to undo, the store refuses, yet the page still gets a fresh snapshot before
  // the toast.
  run({{"cmd", "supplierRestore"}, {"id", "s1"}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), "Nothing to undo.");

  run({{"cmd", "supplierDelete"}, {"id", "s2"}});
  answer(true);
  EXPECT_EQ(toast(), "Deleted s2. Undo is in the panel.");
}

TEST_F(EditCommands, ProjectTickReadsItsPayloadLeniently) {
  // The one item sits in the third group, so it is found at gi 2 and ii 0 and nowhere else.
  dir.write("checklist/kp-checklist.json", R"({"groups": [{"items": []}, {"items": []},
                                                           {"items": [{"heading": "Ship"}]}]})");
  struct Case {
    json body;
    Strings types;
    std::string toast;
  };
  // The first three cases are dropped without an answer: "done" is a string, or the source is
  // blank or missing. A missing gi becomes -1 and finds no item, and 1e300 finds none either. A gi
  // of 2.7 is read as 2 and hits the item, which gives data without a toast.
  const Case cases[] = {
      {{{"cmd", "projectTick"}, {"source", "kp-checklist"}, {"done", "true"}, {"gi", 2}, {"ii", 0}, {"title", "Ship"}},
       {},
       ""},
      {{{"cmd", "projectTick"}, {"source", " "}, {"done", true}}, {}, ""},
      {{{"cmd", "projectTick"}, {"done", true}}, {}, ""},
      {{{"cmd", "projectTick"}, {"source", "kp-checklist"}, {"done", true}, {"ii", 0}, {"title", "Ship"}},
       {"data", "toast"},
       "That item isn't in the checklist any more."},
      {{{"cmd", "projectTick"}, {"source", "kp-checklist"}, {"done", true}, {"gi", 2.7}, {"ii", 0}, {"title", "Ship"}},
       {"data"},
       ""},
      {{{"cmd", "projectTick"},
        {"source", "kp-checklist"},
        {"done", true},
        {"gi", 1e300},
        {"ii", 0},
        {"title", "Ship"}},
       {"data", "toast"},
       "That item isn't in the checklist any more."},
  };
  for (const auto& c : cases) {
    run(c.body);
    EXPECT_EQ(h.types(), c.types) << c.body;
    if (!c.toast.empty()) {
      EXPECT_EQ(toast(), c.toast) << c.body;
    }
  }
  // Only the 2.7 case was accepted, so the status on the disk comes from that one.
  EXPECT_EQ(json::parse(dir.read("checklist/kp-checklist.json"))["groups"][2]["items"][0]["status"], "done");
}

TEST_F(EditCommands, BoardsAreCreatedSavedDeletedAndRestored) {
  Settings::setCurrent({{"panels", {{"todos", true}}}, {"layout", {{"launch", {{"x", 1}}}, {"todos", {{"x", 0}}}}}});
  // Filled with a value here, so that finding it empty after the creation proves the remembered
  // definitions were dropped.
  h.lastDefs() = "[]";

  // Create.
  run({{"cmd", "createProjectsBoard"}, {"title", "  Launch "}, {"projects", json::array({1, 2})}});
  EXPECT_EQ(h.types(), (Strings{"settings", "panelDefs", "data", "boardCreated", "toast"}));
  const json panels = {{"todos", true}, {"launch", true}};
  // The new panel is added next to the one that was there, not in its place.
  EXPECT_EQ(Settings::current()["panels"], panels);
  const json settings = h.last("settings");
  EXPECT_EQ(settings["panels"], panels);
  EXPECT_EQ(settings["version"], AppDelegate::version());
  for (const char* flag : {"hasPassword", "hasBotKey", "hasSignature", "driveAvailable"}) {
    EXPECT_EQ(settings[flag], false) << flag;
  }
  EXPECT_FALSE(settings.contains("hasLayoutBackup")) << "only the board senders' flags";
  EXPECT_EQ(h.last("panelDefs")[0]["id"], "launch");
  EXPECT_EQ(h.last("data")["launch"]["projects"][0]["id"], "proj-launch") << "numbers are no projects";
  EXPECT_EQ(h.last("boardCreated"), (json{{"id", "launch"},
                                          {"title", "Launch"},
                                          {"data", "launch"},
                                          {"ok", true},
                                          {"settings", {{"panels", panels}}}}));
  EXPECT_EQ(toast(), "Created Launch.");
  EXPECT_EQ(h.lastDefs(), "") << "the next data push sends the definitions again";

  // A file where the new board's own would go makes the store ask first. The single message shows
  // that the settings step wasn't reached.
  dir.write("side/side.json", "{}");
  run({{"cmd", "createProjectsBoard"}, {"title", "Side"}});
  EXPECT_EQ(h.types(), Strings{"boardCreated"});
  EXPECT_EQ(h.last("boardCreated")["needsConfirm"], true);
  // A title that is blank after trimming is refused by the store, so only a toast comes back.
  run({{"cmd", "createProjectsBoard"}, {"title", " "}});
  EXPECT_EQ(h.types(), Strings{"toast"});
  EXPECT_EQ(toast(), "Give the panel a title.");

  // Save.
  const json projects = json::array({{{"id", "p1"}, {"categories", json::array()}}});
  // The null stands for a command without "projects". None of the five values holds a list with a
  // project in it, and [1] counts as no list, not as an empty one. Force is set to show that it
  // doesn't get round this check.
  for (const json& notAList : {json(), json("p1"), json::object(), json(3), json::array({1})}) {
    json command = {{"cmd", "saveProjectsBoard"}, {"id", "launch"}, {"force", true}};
    if (!notAList.is_null()) command["projects"] = notAList;
    run(command);
    EXPECT_EQ(h.types(), Strings{"toast"}) << notAList;
    EXPECT_EQ(toast(), "Couldn't save the board.") << notAList;
    EXPECT_EQ(dir.read("launch/launch.json").find("\"p1\""), std::string::npos) << "nothing written";
  }
  // Without force, an existing board file leads to a question and no data; the same command with
  // force writes it.
  run({{"cmd", "saveProjectsBoard"}, {"id", "launch"}, {"projects", projects}});
  EXPECT_EQ(h.types(), Strings{"boardCreated"});
  EXPECT_EQ(h.last("boardCreated")["message"], "Replace the existing “launch” board file?");
  run({{"cmd", "saveProjectsBoard"}, {"id", " launch "}, {"projects", projects}, {"force", true}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(h.last("data")["launch"]["projects"], projects);
  EXPECT_EQ(toast(), "Board saved.");
  // A truly empty list is a valid one, unlike [1] above, and is written as it is.
  run({{"cmd", "saveProjectsBoard"}, {"id", "launch"}, {"projects", json::array()}, {"force", true}});
  EXPECT_EQ(h.last("data")["launch"]["projects"], json::array()) << "an empty list empties the board";
  EXPECT_EQ(toast(), "Board saved.");
  // The store turns this id down although the projects are fine.
  run({{"cmd", "saveProjectsBoard"}, {"id", "todos"}, {"projects", projects}});
  EXPECT_EQ(toast(), "That board id isn't allowed.");

  // Delete, after a confirmation.
  for (const char* builtIn : {"projects", "checklist", " "}) run({{"cmd", "deleteProjectsBoard"}, {"id", builtIn}});
  // Not one of the three ids, two built-in and one blank, got as far as a question.
  EXPECT_TRUE(h.confirmer.asked.empty());
  run({{"cmd", "deleteProjectsBoard"}, {"id", "launch"}, {"title", "Launch"}});
  ASSERT_EQ(h.confirmer.asked.size(), 1u);
  EXPECT_EQ(h.confirmer.asked[0].message, "Delete the “Launch” panel?");
  EXPECT_EQ(h.confirmer.asked[0].detail,
            "It's removed from your dashboard. Its panel file (panels/launch.json) and board folder are kept as the "
            "last deleted panel, so you can restore it from Settings › Panels until you delete another panel. "
            "Built-in Projects isn't affected.");
  answer(false);
  EXPECT_EQ(h.types(), Strings{});
  // The panel file is still there after a "no", so the same board can be deleted in the next step.
  EXPECT_TRUE(dir.exists("panels/launch.json"));

  run({{"cmd", "deleteProjectsBoard"}, {"id", "launch"}, {"title", "Launch"}});
  answer(true);
  // The definitions lead here, whereas creating and restoring send the settings first.
  EXPECT_EQ(h.types(), (Strings{"panelDefs", "settings", "data", "boardDeleted", "deletedPanel", "toast"}));
  const json after = Settings::current();
  EXPECT_EQ(after["panels"], (json{{"todos", true}}));
  // Only the position of the deleted board is gone.
  EXPECT_EQ(after["layout"], (json{{"todos", {{"x", 0}}}}));
  // Never set before, this is now an empty object, because the deletion writes the key back even
  // if there was nothing to erase.
  EXPECT_EQ(after["panelOpts"], json::object());
  EXPECT_EQ(h.last("boardDeleted"), (json{{"id", "launch"}, {"settings", {{"panels", {{"todos", true}}}}}}));
  EXPECT_EQ(h.last("deletedPanel")["id"], "launch");
  EXPECT_EQ(h.last("panelDefs"), json::array());
  EXPECT_EQ(toast(), "Deleted Launch. Restore it in Settings › Panels.");

  // A second deletion takes the slot.
  run({{"cmd", "createProjectsBoard"}, {"title", "Garden"}});
  // No title is sent, so the question shows the id "garden", although the stored title is
  // "Garden".
  run({{"cmd", "deleteProjectsBoard"}, {"id", "garden"}});
  EXPECT_EQ(h.confirmer.asked.back().message, "Delete the “garden” panel?");
  answer(true);
  run({{"cmd", "getDeletedPanel"}});
  EXPECT_EQ(h.types(), Strings{"deletedPanel"});
  // The first deleted board, "launch", can no longer be restored from here.
  EXPECT_EQ(h.last("deletedPanel")["id"], "garden");
  EXPECT_EQ(h.last("deletedPanel")["title"], "Garden");

  // A restore that would replace a panel is refused; then it goes through.
  dir.write("panels/garden.json", R"({"id": "garden", "type": "list"})");
  // The store refuses because of the file just written, so there is no settings change and no new
  // data, only the toast.
  run({{"cmd", "restoreDeletedPanel"}});
  EXPECT_EQ(h.types(), Strings{"toast"});
  EXPECT_EQ(toast(), "A panel called garden already exists, so the deleted one wasn't restored.");
  // With the obstacle gone the same command works, which also shows that the refusal left the
  // deleted panel in its slot.
  std::filesystem::remove(dir / "panels/garden.json");

  run({{"cmd", "restoreDeletedPanel"}});
  EXPECT_EQ(h.types(), (Strings{"settings", "panelDefs", "data", "boardRestored", "deletedPanel", "toast"}));
  EXPECT_EQ(Settings::current()["panels"]["garden"], true);
  EXPECT_EQ(h.last("boardRestored")["id"], "garden");
  EXPECT_EQ(h.last("deletedPanel"), json::object());
  EXPECT_EQ(h.last("data")["garden"]["projects"][0]["title"], "Garden");
  EXPECT_EQ(toast(), "Restored Garden.");

  // A restored panel leaves the slot empty, so asking gives an empty object and another restore is
  // refused.
  run({{"cmd", "getDeletedPanel"}});
  EXPECT_EQ(h.last("deletedPanel"), json::object());
  run({{"cmd", "restoreDeletedPanel"}});
  EXPECT_EQ(toast(), "There's no deleted panel to restore.");
}

// A board whose panel list can't be saved is made or taken away on the
// disk, but the dashboard keeps its panels, and the page is not told it
// worked.
TEST_F(EditCommands, ABoardChangeWhosePanelListCannotBeSavedIsNotSaidToHaveWorked) {
  Settings::setCurrent({{"panels", {{"todos", true}}}});
  // Created while saving still works, so that there is a listed board to delete once it doesn't.
  run({{"cmd", "createProjectsBoard"}, {"title", "Garden"}});
  const json panels = {{"todos", true}, {"garden", true}};
  ASSERT_EQ(Settings::current()["panels"], panels);
  // Settings can't be saved from here to the end of the test, as long as this object lives.
  testing::PrefsThatCannotBeSaved unsaved;

  run({{"cmd", "createProjectsBoard"}, {"title", "Launch"}});
  EXPECT_EQ(h.last("boardCreated")["settings"]["panels"], panels);
  // toast() reads the last toast, so this also proves that no "Created Launch." came after the
  // warning.
  EXPECT_EQ(toast(), SettingsSave::notSavedToast);

  run({{"cmd", "deleteProjectsBoard"}, {"id", "garden"}, {"title", "Garden"}});
  answer(true);
  // The reverse case: garden was deleted, yet it stays in the list because the shorter one
  // couldn't be stored.
  EXPECT_EQ(h.last("boardDeleted")["settings"]["panels"], panels);
  EXPECT_EQ(toast(), SettingsSave::notSavedToast);
  EXPECT_EQ(Settings::current()["panels"], panels);
}

}  // namespace
}  // namespace tavix

/*
 * Exercises project boards in DataStore, from a title turned into an id through creating and
 * saving a board to deleting its panel and putting it back. The tests on files seed a temporary
 * data folder, call the store and then read the folder again, so they check what is on disk as
 * well as what was returned. A panel is a definition in panels/ plus a board file in a folder of
 * the same data name. Deletion gathers both in .deleted-panel.new and ends with them in
 * .deleted-panel, a slot for one panel that restoring empties.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unicode/locid.h>

#include <clocale>

#include "core/hud_crypto.h"
#include "core/log.h"
#include "store/data_store.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

using testing::logText;

// Parsing throws on malformed text, so a half-written file fails the test instead of comparing as
// some empty value.
json readJson(const TempDir& dir, const std::string& rel) { return json::parse(dir.read(rel)); }

// With no data name the key is left out altogether, which is how a definition that relies on its
// id alone looks.
std::string definition(const std::string& id, const std::string& type, const std::string& data = "") {
  json def{{"id", id}, {"type", type}, {"title", "Board " + id}};
  if (!data.empty()) def["data"] = data;
  return def.dump();
}

struct SlugCase {
  std::string title;
  std::string slug;
};

// Shared by the plain test and the Turkish one, so both sessions are held to exactly the same
// slugs.
const std::vector<SlugCase>& slugCases() {
  static const std::vector<SlugCase> cases = {
      {"Zürich Büro — 42", "zurich-buro-42"},
      {"  a--b__c  ", "a-b-c"},
      {"Crème Brûlée", "creme-brulee"},
      {"Ελληνικά Νέα", "ελληνικα-νεα"},
      {"Straße", "straße"},  // not a diacritic: kept
      {"東京 2025", "東京-2025"},
      {"e\u0301te\u0301", "ete"},  // decomposed accents fold too
      {"ISPARTA İzmir", "isparta-izmir"},
      {"Launch 🚀 plan", "launch-plan"},
      {"👩‍👩‍👧 Family 🇳🇴", "family"},  // whole emoji sequences go, not just parts of them
      {"a\tb\nc.d", "abcd"},
      {"!!!", "board"},
      {"   ", "board"},
      {"", "board"},
      {std::string(60, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + " yz", std::string(39, 'x')},  // the cut ends on "-": it goes too
  };
  return cases;
}

// The last two rows pin the limit of 40 characters: 60 x's are cut to 40, while 39 x's and " yz"
// are cut just after the hyphen, which is then dropped and leaves 39.
TEST(BoardSlug, FoldsCaseAndDiacriticsAndKeepsLettersAndNumbers) {
  for (const auto& c : slugCases()) EXPECT_EQ(DataStore::slugifyBoardId(c.title), c.slug) << c.title;
}

TEST(BoardSlug, CountsUserPerceivedCharacters) {
  // A letter with an enclosing mark is one character of two code points.
  std::string title;
  // 45 pairs are 90 code points. Cutting at 40 characters keeps 40 whole pairs, or 80 code points;
  // counting code points instead would keep only 20 pairs.
  for (int i = 0; i < 45; ++i) title += "a\u20DD";
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "a\u20DD";
  EXPECT_EQ(DataStore::slugifyBoardId(title), expected);
}

// Turkish lower-casing turns "I" into a dotless "ı", so a slug that followed the session's
// language would give "ısparta-izmir" for a title that must give "isparta-izmir".
TEST(BoardSlug, IsTheSameInATurkishSession) {
  setenv("LC_ALL", "tr_TR.UTF-8", 1);
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // the C library may lack it; ICU has it
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Without this check the loop below could pass merely because the Turkish default never took
  // effect.
  ASSERT_STREQ(icu::Locale::getDefault().getLanguage(), "tr");

  for (const auto& c : slugCases()) EXPECT_EQ(DataStore::slugifyBoardId(c.title), c.slug) << c.title;
  // Holds both capital forms of the letter: the dotless "I" in the first word and the dotted "İ"
  // in the second must each end as a plain "i".
  EXPECT_EQ(DataStore::slugifyBoardId("DIŞ İŞLER"), "dis-isler");

  // The locale and the environment belong to the whole process, so they are put back before other
  // tests run in it.
  icu::Locale::setDefault(before, status);
  std::setlocale(LC_ALL, "C");
  unsetenv("LC_ALL");
}

TEST(BoardIds, TakenIdsGetTheFirstFreeNumber) {
  struct Case {
    std::string title;
    std::string id;
  };
  TempDir dir;
  dir.write("panels/calendar-2.json", definition("calendar-2", "list"));
  dir.write("panels/road.json", definition("road", "projects", "roadmap"));
  dir.write("panels/launch.json", definition("launch", "projects"));
  DataStore store(dir.path());
  // Numbering starts at 2 and skips what is taken: "calendar" is built in and calendar-2 has a
  // definition, so the title gets calendar-3. Titles that slug to a request name get a "board-"
  // prefix instead, since a number at the end would still leave them starting like a request.
  const Case cases[] = {
      {"Calendar", "calendar-3"},  // built-in, and calendar-2 is a panel
      {"Projects", "projects-2"},  // reserved
      {"Roadmap", "roadmap-2"},    // another panel reads roadmap/
      {"Launch", "launch-2"},      // a panel's id
      {"Sales", "sales-2"},        // a folder the dashboard keeps
      {"Visits", "visits-2"},
      {"Agent briefs", "agent-briefs-2"},
      {"Meta ads", "meta-ads-2"},
      {"Enable requests", "board-enable-requests"},  // would be read as a request
      {"Enable-Request", "board-enable-request"},
      {"Garden", "garden"},
  };
  for (const auto& c : cases) EXPECT_EQ(store.uniqueBoardId(c.title), c.id) << c.title;
}

TEST(BoardCreate, WritesBoardAndDefinitionOrAsksBeforeReplacing) {
  TempDir dir;
  DataStore store(dir.path());
  // A title of nothing but white space counts as missing.
  EXPECT_EQ(store.createProjectsBoard(" \n ", std::nullopt, std::nullopt, false).error, "Give the panel a title.");

  // The blank description is treated like an absent one, so the stock text is written. With no
  // projects handed over, the board starts with one pinned project named after it.
  auto made = store.createProjectsBoard("  Launch Plan ", std::string("  "), std::nullopt, false);
  ASSERT_EQ(made.error, std::nullopt);
  EXPECT_EQ(made.result,
            (json{{"id", "launch-plan"}, {"title", "Launch Plan"}, {"data", "launch-plan"}, {"ok", true}}));
  EXPECT_EQ(readJson(dir, "panels/launch-plan.json"),
            (json{{"id", "launch-plan"},
                  {"title", "Launch Plan"},
                  {"type", "projects"},
                  {"data", "launch-plan"},
                  {"description", "Project board — same layout as Projects, separate file"}}));
  const json board = readJson(dir, "launch-plan/launch-plan.json");
  EXPECT_EQ(board["projects"], json::parse(R"([{"id": "proj-launch-plan", "title": "Launch Plan", "pinned": true,
                                                "categories": []}])"));
  EXPECT_EQ(board["updatedBy"], "user");
  EXPECT_EQ(board["updated"].get<std::string>().size(), 20u);  // 2026-12-16T09:30:00Z
  EXPECT_NE(logText().find("boards: created launch-plan → launch-plan.json"), std::string::npos);

  // Reads the new board back through the store's own loading, which proves that the definition and
  // the board file fit together and that the snapshot files the board under its id.
  store.loadPanelDefs();
  store.refresh(true);
  EXPECT_EQ(store.snapshot()["launch-plan"]["projects"][0]["id"], "proj-launch-plan");

  // A board file that is there without a panel is not replaced without leave.
  dir.write("side/side.json", R"({"projects": [{"id": "mine"}], "keep": true})");
  const json projects = json::array({{{"id", "p1"}}});
  // A stray board file doesn't make the id taken, or this would become side-2. The id stays "side"
  // and the caller is asked first.
  auto asked = store.createProjectsBoard("Side", std::string(" Notes "), projects, false);
  EXPECT_EQ(asked.result, (json{{"needsConfirm", true},
                                {"id", "side"},
                                {"message", "A board file for “side” already exists. Replace it?"}}));
  // Asking must leave the disk as it was: no definition is written and the old board keeps its
  // content.
  EXPECT_FALSE(dir.exists("panels/side.json"));
  EXPECT_EQ(readJson(dir, "side/side.json")["keep"], true);

  // Same call with the confirmation set. The file is replaced as a whole and not merged, so the
  // old "keep" field is gone, and the description is stored trimmed.
  ASSERT_EQ(store.createProjectsBoard("Side", std::string(" Notes "), projects, true).error, std::nullopt);
  EXPECT_EQ(readJson(dir, "side/side.json")["projects"], projects);
  EXPECT_FALSE(readJson(dir, "side/side.json").contains("keep"));
  EXPECT_EQ(readJson(dir, "panels/side.json")["description"], "Notes");

  // The same title again gets a fresh id.
  EXPECT_EQ(store.createProjectsBoard("Launch Plan", std::nullopt, std::nullopt, false).result["id"], "launch-plan-2");
}

TEST(BoardSave, WritesOnlyAllowedIdsAndAsksBeforeReplacing) {
  TempDir dir;
  DataStore store(dir.path());
  const json projects = json::array({{{"id", "p"}, {"categories", json::array()}}});
  // Confirmation is set here, so it can't override the id check. "/", ".." and " " all clean to an
  // empty id, and the request names are refused in either case.
  for (const char* id : {"todos", "/", "..", "", " ", "enable-request-x", "Enable-Requests"}) {
    EXPECT_EQ(store.saveProjectsBoard(id, projects, true).error, "That board id isn't allowed.") << id;
  }

  // The built-in board may be saved although it can't be deleted. No file exists yet, so nothing
  // is asked.
  ASSERT_EQ(store.saveProjectsBoard("projects", projects, false).result, (json{{"id", "projects"}, {"ok", true}}));
  EXPECT_EQ(readJson(dir, "projects/projects.json")["projects"], projects);
  // Now the file exists, so an unconfirmed save only asks, and the check after it shows that the
  // empty list was not written.
  EXPECT_EQ(
      store.saveProjectsBoard("projects", json::array(), false).result,
      (json{{"needsConfirm", true}, {"id", "projects"}, {"message", "Replace the existing “projects” board file?"}}));
  EXPECT_EQ(readJson(dir, "projects/projects.json")["projects"], projects);

  // The id is cleaned before it forms a path: "../x" loses its slash to become "..x", then its
  // dots, and is saved as x inside the data folder.
  ASSERT_EQ(store.saveProjectsBoard("../x", projects, false).error, std::nullopt);
  EXPECT_EQ(readJson(dir, "x/x.json")["projects"], projects);
  EXPECT_NE(logText().find("boards: saved x"), std::string::npos);
}

TEST(BoardSave, AnEncryptedBoardStaysEncryptedInItsOwnFile) {
  TempDir dir;
  SymmetricKey key{};
  key[3] = 9;
  // Only the sealed file exists, so the store has to find the board by its .enc name.
  dir.write("launch/launch.json.enc", HudCrypto::seal(R"({"projects": []})", key));
  DataStore store(dir.path());
  const json projects = json::array({{{"id", "secret-plan"}}});
  // Without the key the save is refused even when confirmed; otherwise a plain file could appear
  // beside the sealed one.
  EXPECT_EQ(store.saveProjectsBoard("launch", projects, true).error, "Locked. Enter the password in Settings.");

  store.setKey(key);
  // The sealed file counts as an existing board, so replacing it needs the same confirmation as a
  // plain one.
  EXPECT_EQ(store.saveProjectsBoard("launch", projects, false).result["needsConfirm"], true);
  ASSERT_EQ(store.saveProjectsBoard("launch", projects, true).error, std::nullopt);
  // No plain copy may be left behind, the new content must not be readable in the raw bytes, and
  // the same key must still open it.
  EXPECT_FALSE(dir.exists("launch/launch.json"));
  const std::string raw = dir.read("launch/launch.json.enc");
  EXPECT_EQ(raw.find("secret-plan"), std::string::npos);
  EXPECT_EQ(json::parse(HudCrypto::open(raw, key))["projects"], projects);
}

TEST(BoardDelete, MovesThePanelIntoTheSlotAndRestoresIt) {
  TempDir dir;
  DataStore store(dir.path());
  ASSERT_EQ(store.createProjectsBoard("Launch", std::nullopt, std::nullopt, false).error, std::nullopt);
  // A file the store didn't write, to show that the whole folder moves and not just the board
  // file.
  dir.write("launch/notes.md", "mine");

  ASSERT_EQ(store.deleteProjectsBoard(" launch "), std::nullopt);
  EXPECT_FALSE(dir.exists("panels/launch.json"));
  EXPECT_FALSE(dir.exists("launch"));
  EXPECT_EQ(dir.read(".deleted-panel/launch/notes.md"), "mine");
  // The staging folder must be gone once a deletion has succeeded, because a panel left in it
  // would block the next one.
  EXPECT_FALSE(dir.exists(".deleted-panel.new"));
  const auto info = store.deletedPanelInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, readJson(dir, ".deleted-panel/slot.json"));
  EXPECT_EQ((*info)["id"], "launch");
  EXPECT_EQ((*info)["title"], "Launch");
  EXPECT_EQ((*info)["data"], "launch");
  EXPECT_EQ((*info)["hasData"], true);
  EXPECT_EQ((*info)["note"],
            "Written by Tavix: the last deleted panel, restorable from Settings > Panels. Replaced by the next panel "
            "deletion.");
  EXPECT_NE(logText().find("boards: deleted launch (data launch) into .deleted-panel"), std::string::npos);

  // A second deletion replaces the first for good.
  ASSERT_EQ(store.createProjectsBoard("Garden", std::nullopt, std::nullopt, false).error, std::nullopt);
  ASSERT_EQ(store.deleteProjectsBoard("garden"), std::nullopt);
  EXPECT_EQ((*store.deletedPanelInfo())["id"], "garden");
  // The slot is replaced and not added to: neither the data nor the definition of the first panel
  // may linger beside the second.
  EXPECT_FALSE(dir.exists(".deleted-panel/launch"));
  EXPECT_FALSE(dir.exists(".deleted-panel/panels/launch.json"));

  // A panel of the same id made meanwhile blocks the restore.
  dir.write("panels/garden.json", definition("garden", "list"));
  EXPECT_EQ(store.restoreDeletedPanel().error,
            "A panel called garden already exists, so the deleted one wasn't restored.");
  // A blocked restore leaves the slot as it was, so it can be tried again once the other panel is
  // out of the way.
  EXPECT_TRUE(dir.exists(".deleted-panel/panels/garden.json"));
  std::filesystem::remove(dir / "panels/garden.json");

  const auto restored = store.restoreDeletedPanel();
  EXPECT_EQ(restored.id, "garden");
  EXPECT_EQ(restored.title, "Garden");
  EXPECT_EQ(restored.error, std::nullopt);
  // The type tells the two definitions apart: the one in the way was a "list", the deleted one
  // "projects".
  EXPECT_EQ(readJson(dir, "panels/garden.json")["type"], "projects");
  EXPECT_TRUE(dir.exists("garden/garden.json"));
  EXPECT_FALSE(dir.exists(".deleted-panel"));
  EXPECT_EQ(store.deletedPanelInfo(), std::nullopt);
  EXPECT_EQ(store.restoreDeletedPanel().error, "There's no deleted panel to restore.");
}

TEST(BoardDelete, RefusesBuiltInsAndOtherPanels) {
  TempDir dir;
  dir.write("panels/cash.json", definition("cash", "stats"));
  dir.write("panels/notes.json", definition("notes", "list"));
  dir.write("panels/broken.json", "{");
  dir.write("panels/enable-request-x.json", definition("enable-request-x", "projects"));
  DataStore store(dir.path());
  // These are refused by id, whatever their definition says: enable-request-x is a projects panel
  // and still can't go. "../" cleans to nothing, like the empty id.
  for (const char* id : {"projects", "todos", "cash", "", "../", "enable-request-x"}) {
    EXPECT_EQ(store.deleteProjectsBoard(id), "That panel can't be deleted.") << id;
  }
  // These ids are allowed, but no projects definition can be read for them: one is a list, one is
  // malformed and one has no file.
  for (const char* id : {"notes", "broken", "absent"}) {
    EXPECT_EQ(store.deleteProjectsBoard(id), "Only add-on project panels can be deleted.") << id;
  }
  EXPECT_TRUE(dir.exists("panels/enable-request-x.json"));
  EXPECT_FALSE(dir.exists(".deleted-panel"));
}

// A board's data folder goes into the slot only when the board alone owns
// it; otherwise only the definition moves, and the board still deletes.
TEST(BoardDelete, LeavesFoldersTheBoardDoesNotOwnAlone) {
  struct Case {
    std::string data;
    std::string why;
  };
  const Case cases[] = {
      {"projects", "the built-in board's folder"},
      {"sales", "a folder the dashboard keeps"},
      {"visits", "a folder the dashboard keeps"},
      {"ecommerce", "a watched folder"},
      {"agent-briefs", "seeded"},
      {"Analytics", "a kept folder in other case"},
      {"shared", "another panel reads it"},
      {"plain.txt", "not a folder"},
      {"../todos", "cleaned to a built-in folder"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("panels/board.json", definition("board", "projects", c.data));
    dir.write("panels/other.json", definition("other", "list", "shared"));
    const std::string cleaned = c.data == "../todos" ? "todos" : c.data;
    if (cleaned == "plain.txt") {
      dir.write(cleaned, "a file");
    } else {
      dir.write(cleaned + "/" + cleaned + ".json", "{}");
    }
    DataStore store(dir.path());
    ASSERT_EQ(store.deleteProjectsBoard("board"), std::nullopt) << c.why;
    EXPECT_TRUE(dir.exists(cleaned)) << c.why;
    EXPECT_FALSE(dir.exists(".deleted-panel/" + cleaned)) << c.why;
    // The record must say that no data came along, since the folder stayed where it was.
    EXPECT_EQ((*store.deletedPanelInfo())["hasData"], false) << c.why;

    // A slot that holds only the definition can still be restored, and the folder that never moved
    // is still in place.
    ASSERT_EQ(store.restoreDeletedPanel().error, std::nullopt) << c.why;
    EXPECT_TRUE(dir.exists("panels/board.json")) << c.why;
    EXPECT_TRUE(dir.exists(cleaned)) << c.why;
  }
}

TEST(BoardDelete, ABoardNamedLikeAKeptFolderSavesAndDeletes) {
  TempDir dir;
  // The definition names no data, so the board lives in the folder named after its id, next to a
  // file the dashboard keeps there.
  dir.write("panels/sales.json", definition("sales", "projects"));
  dir.write("sales/tavix.json", R"({"today": 12})");
  DataStore store(dir.path());
  const json projects = json::array({{{"id", "p"}}});
  ASSERT_EQ(store.saveProjectsBoard("sales", projects, false).error, std::nullopt);
  EXPECT_EQ(readJson(dir, "sales/sales.json")["projects"], projects);
  ASSERT_EQ(store.deleteProjectsBoard("sales"), std::nullopt);
  EXPECT_FALSE(dir.exists("panels/sales.json"));
  EXPECT_EQ(dir.read("sales/tavix.json"), R"({"today": 12})");
  // The folder is a kept one, so only the definition moves to the slot; the saved board stays
  // behind with tavix.json untouched.
  EXPECT_TRUE(dir.exists("sales/sales.json"));
}

TEST(BoardDelete, AFailedDeletionPutsEverythingBack) {
  TempDir dir;
  // The board's data folder is called like the slot's record, so writing the
  // record into the staging folder fails after both moves.
  dir.write("panels/odd.json", definition("odd", "projects", "slot.json"));
  // The board file is the data name plus ".json" inside a folder of the data name, hence the
  // doubled ending.
  dir.write("slot.json/slot.json.json", R"({"projects": []})");
  // Fills the slot beforehand, because a failed deletion must not cost the user the panel that was
  // deleted earlier.
  dir.write(".deleted-panel/slot.json", json{{"id", "old"}, {"data", "old"}}.dump());
  dir.write(".deleted-panel/panels/old.json", definition("old", "projects"));
  DataStore store(dir.path());

  EXPECT_EQ(store.deleteProjectsBoard("odd"), "Couldn't delete that panel.");
  EXPECT_NE(logText().find("boards: delete failed: "), std::string::npos);
  EXPECT_TRUE(dir.exists("panels/odd.json"));
  EXPECT_TRUE(dir.exists("slot.json/slot.json.json"));
  EXPECT_FALSE(dir.exists(".deleted-panel.new"));
  EXPECT_EQ((*store.deletedPanelInfo())["id"], "old") << "the earlier deleted panel is still there";
}

TEST(BoardDelete, NeverThrowsAwayAStagingFolderThatHoldsAPanel) {
  TempDir dir;
  dir.write("panels/board.json", definition("board", "projects"));
  dir.write(".deleted-panel.new/panels/lost.json", definition("lost", "projects"));
  DataStore store(dir.path());
  // A panel in the staging folder may be the only copy, so the deletion gives up before touching
  // either panel.
  EXPECT_EQ(store.deleteProjectsBoard("board"), "Couldn't delete that panel.");
  EXPECT_TRUE(dir.exists(".deleted-panel.new/panels/lost.json"));
  EXPECT_TRUE(dir.exists("panels/board.json"));

  // What a deletion leaves on its way (its record, an empty folder) is cleared.
  std::filesystem::remove(dir / ".deleted-panel.new/panels/lost.json");
  // With the definition removed, only a record and an empty panels folder remain. Neither holds a
  // panel, so the same deletion now goes through.
  dir.write(".deleted-panel.new/slot.json", "{}");
  ASSERT_EQ(store.deleteProjectsBoard("board"), std::nullopt);
  EXPECT_EQ((*store.deletedPanelInfo())["id"], "board");
}

TEST(BoardSlot, OnlyARecordWithItsDefinitionIsRestorable) {
  struct Case {
    std::string record;
    bool withDefinition;
    bool restorable;
  };
  // " ../a " is restorable because the recorded id is cleaned to "a", which matches the
  // definition's file name. The others lack the definition or a usable id, or aren't a JSON object
  // at all.
  const Case cases[] = {
      {R"({"id": "a"})", true, true},   {R"({"id": " ../a "})", true, true},
      {R"({"id": "a"})", false, false}, {R"({"id": ""})", true, false},
      {R"({"id": 5})", true, false},    {R"({"title": "a"})", true, false},
      {R"(["a"])", true, false},        {"{", true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(".deleted-panel/slot.json", c.record);
    if (c.withDefinition) dir.write(".deleted-panel/panels/a.json", definition("a", "projects"));
    DataStore store(dir.path());
    EXPECT_EQ(store.deletedPanelInfo().has_value(), c.restorable) << c.record;
    // Info and restore must agree: whatever isn't reported as a deleted panel can't be restored
    // either.
    if (!c.restorable) {
      EXPECT_EQ(store.restoreDeletedPanel().error, "There's no deleted panel to restore.");
    }
  }
}

}  // namespace
}  // namespace tavix

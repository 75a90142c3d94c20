/*
 * Runs the folder commands against real folders, in a temporary data folder and under the home
 * folder, and compares each answer with the whole message expected. runFor() sends a command and
 * waits for one type of message, because some answers come from a queue that settling the harness
 * doesn't cover. The expected descriptions are taken from FolderScan itself, so these tests check
 * what the commands pass in and send back, not how a folder is described.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "core/config.h"
#include "core/settings.h"
#include "platform/xdg_paths.h"
#include "tests/log_tail.h"
#include "tests/shell_harness.h"
#include "store/folder_scan.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::ShellHarness;
using testing::TempDir;
using Strings = std::vector<std::string>;

class FolderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // These two files, each in a folder of its own, are what the copy test counts later.
    dir.write("panels/How to add a panel.txt", "guide");  // a data folder
    dir.write("todos/todos.json", R"({"items": []})");
    h.app->store().setFolder(dir.path());
    h.setPageReady(true);
  }

  // Sends one command and waits for a message of the type (the folder
  // listing and inspection run on the global queue).
  json runFor(const json& body, const std::string& type) {
    // Clearing first matters: an older answer of the same type would otherwise end the wait at
    // once.
    h.clearScripts();
    dispatcher.handle(body);
    h.settle();
    ShellHarness::waitFor([&] { return h.count(type) > 0; });
    return h.last(type);
  }

  // Declared in the order they depend on each other, so the dispatcher goes before the harness,
  // and the folder last.
  TempDir dir;
  ShellHarness h;
  Dispatcher dispatcher{*h.app};
};

TEST_F(FolderCommands, SuggestFolderAnswersTheLocalOrTheDriveFolder) {
  const std::string local = Config::localFolder();
  struct Case {
    json body;
    json answer;
  };
  // A kind that is missing or a number is taken as "local". "drive" gives null because there is no
  // cloud folder yet, and "Drive" gets the local path while its spelling is sent back.
  const Case before[] = {
      {{{"cmd", "suggestFolder"}}, {{"kind", "local"}, {"path", local}}},
      {{{"cmd", "suggestFolder"}, {"kind", 5}}, {{"kind", "local"}, {"path", local}}},
      {{{"cmd", "suggestFolder"}, {"kind", "drive"}}, {{"kind", "drive"}, {"path", nullptr}}},
      {{{"cmd", "suggestFolder"}, {"kind", "Drive"}}, {{"kind", "Drive"}, {"path", local}}},
  };
  for (const auto& c : before) EXPECT_EQ(runFor(c.body, "folderSuggested"), c.answer) << c.body;

  const std::string myDrive = XdgPaths::join(XdgPaths::cloudRoot(), "GoogleDrive-me@example.com/My Drive");
  // Only "My Drive" is made. The answer names a "Tavix" folder inside it, which doesn't have to
  // exist to be suggested.
  std::filesystem::create_directories(myDrive);
  EXPECT_EQ(runFor({{"cmd", "suggestFolder"}, {"kind", "drive"}}, "folderSuggested"),
            (json{{"kind", "drive"}, {"path", myDrive + "/Tavix"}}));
  // Taken away again, because the null answer above depends on there being no drive folder.
  std::filesystem::remove_all(XdgPaths::cloudRoot());
}

TEST_F(FolderCommands, ScanAndInspectDescribeFoldersAndEchoThePurpose) {
  const json found = runFor({{"cmd", "scanFolders"}, {"purpose", "setup"}}, "foldersFound");
  EXPECT_EQ(found, (json{{"folders", FolderScan::scan()}, {"current", dir.path()}, {"purpose", "setup"}}));
  EXPECT_EQ(runFor({{"cmd", "scanFolders"}}, "foldersFound")["purpose"], "");

  // An empty "panels" folder is enough for the place to count as having data.
  std::filesystem::create_directories(XdgPaths::home() + "/Elsewhere/panels");
  // The path is trimmed before the tilde is expanded; the other way round, the leading spaces
  // would hide it. A purpose that is a number comes back as an empty text.
  json inspected = runFor({{"cmd", "inspectFolder"}, {"path", "  ~/Elsewhere \n"}, {"purpose", 3}}, "folderInspected");
  EXPECT_EQ(inspected, (json{{"target", FolderScan::describe(XdgPaths::home() + "/Elsewhere")},
                             {"current", FolderScan::describe(dir.path())},
                             {"purpose", ""},
                             {"settingUp", true}}));
  EXPECT_EQ(inspected["target"]["hasData"], true);

  // Neither the string "yes" nor false counts as a finished setup.
  for (const json& done : {json("yes"), json(false)}) {
    Settings::setCurrent({{"setupDone", done}});
    EXPECT_EQ(runFor({{"cmd", "inspectFolder"}, {"path", " "}}, "folderInspected")["settingUp"], true) << done;
  }
  Settings::setCurrent({{"setupDone", true}});
  inspected = runFor({{"cmd", "inspectFolder"}, {"path", " "}}, "folderInspected");
  EXPECT_EQ(inspected["settingUp"], false);
  // A blank path is trimmed to nothing and described as such; the current folder doesn't take its
  // place.
  EXPECT_EQ(inspected["target"], FolderScan::describe(""));
}

TEST_F(FolderCommands, CopyDataCopiesFromTheCurrentFolderUnlessToldOtherwise) {
  json copied = runFor({{"cmd", "copyData"}, {"to", "~/Copy"}}, "dataCopied");
  const std::string to = XdgPaths::home() + "/Copy";
  // The count of 2 fits the two files from SetUp, so the source was the current folder.
  EXPECT_EQ(copied, (json{{"count", 2}, {"error", nullptr}, {"to", to}}));
  EXPECT_TRUE(std::filesystem::exists(to + "/todos/todos.json"));

  // A source named in the command wins over the current folder: this one is empty, so nothing is
  // copied and the error says why.
  TempDir empty;
  copied = runFor({{"cmd", "copyData"}, {"from", empty.path()}, {"to", to + "2"}}, "dataCopied");
  EXPECT_EQ(copied["count"], 0);
  EXPECT_EQ(copied["error"], "The current folder has no Tavix data to copy.");
}

// The folder the user confirmed is made before the choice is stored, or the
// answer names why it can't be, and what it made on the way is taken away.
TEST_F(FolderCommands, MakeFolderMakesItOrSaysWhy) {
  const std::string home = XdgPaths::home();
  const std::string made = home + "/Made/Deeper";
  const std::string file = dir / "todos/todos.json";
  const std::string underFile = file + "/new";
  const std::string dangling = home + "/Dangling";
  // The link's target is never made, so following it leads nowhere.
  std::filesystem::create_symlink(home + "/Nowhere/at-all", dangling);
  // 6,000 characters and more: the folders up to the length the system
  // takes could be made, the rest not.
  std::string tooLong = home + "/Long";
  while (tooLong.size() < 6030) tooLong += "/" + std::string(200, 'd');
  // The 300-letter name is too long for the file system, but "Partway" and "made" before it can be
  // created. Both have to be removed again, hence "2 of the 2" in the log.
  const std::string longName = home + "/Partway/made/" + std::string(300, 'n') + "/deeper";
  // A folder that was there before stays when the one inside can't be made.
  const std::string kept = home + "/Kept";
  std::filesystem::create_directories(kept);
  // Here the only folder on the way existed before, so there is nothing to remove, and the log
  // mentions no removal.
  const std::string underKept = kept + "/" + std::string(300, 'k');
  // Root passes the permission check of /proc, where no folder can be made all the same.
  const std::string proc = ::geteuid() == 0 ? "/proc doesn't take new folders" : "you can't add folders in /proc";
  const auto refused = [](const std::string& path, const std::string& why) {
    return json("Couldn't create " + path + ": " + why + ". Choose another place.");
  };
  struct Case {
    std::string path;
    std::string answered;  // the path the answer names
    json error;
    std::string log;  // what the log says after "data: "
  };
  // The first case is answered with the expanded path, not with the tilde. The second asks for the
  // same folder again and gets no error, so an existing folder is fine. An empty log text means
  // that the log isn't checked for that case.
  const Case cases[] = {
      {"~/Made/Deeper", made, nullptr, "created " + made + " (confirmed by the user)"},
      {made, made, nullptr, ""},  // there already
      {file, file, refused(file, "a file of that name is already there"),
       "couldn't create " + file + ": File exists"},
      {underFile, underFile, refused(underFile, "part of the path is a file, not a folder"),
       "couldn't create " + underFile + ": Not a directory (at " + file + ")"},
      {dangling, dangling, refused(dangling, dangling + " is a link to something that isn't there"),
       "couldn't create " + dangling + ": a link that leads nowhere"},
      {dangling + "/inside", dangling + "/inside",
       refused(dangling + "/inside", dangling + " is a link to something that isn't there"),
       "couldn't create " + dangling + "/inside: a link that leads nowhere (at " + dangling + ")"},
      {tooLong, tooLong, refused(tooLong, "the path is too long"), ""},
      {longName, longName, refused(longName, "a name in the path is too long"),
       "couldn't create " + longName + ": File name too long (at " + longName.substr(0, longName.rfind('/')) +
           "); removed 2 of the 2 folders it had made"},
      {underKept, underKept, refused(underKept, "a name in the path is too long"),
       "couldn't create " + underKept + ": File name too long"},
      {"/proc/tavix-data", "/proc/tavix-data", refused("/proc/tavix-data", proc), ""},
      {"relative/Tavix", "relative/Tavix", "Choose a full folder path, starting with / or ~.", ""},
  };
  for (const auto& c : cases) {
    // Made before the command, so it can catch the lines the command writes.
    testing::LogTail log;
    EXPECT_EQ(runFor({{"cmd", "makeFolder"}, {"path", c.path}}, "folderMade"),
              (json{{"path", c.answered}, {"error", c.error}}))
        << c.path;
    if (!c.log.empty()) {
      // The letter after "data: " picks out both "created" and "couldn't create", so an extra line
      // of either kind would fail the test.
      EXPECT_EQ(log.lines("data: c"), Strings{"data: " + c.log}) << c.path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(made));
  // A refused path leaves what was there as it was: the file is still a file and the link still a
  // link.
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_TRUE(std::filesystem::is_directory(kept));
  // "Nowhere" is the link's target: creating through the link must not bring it into being.
  for (const char* left : {"/Long", "/Partway", "/Nowhere"}) {
    EXPECT_FALSE(std::filesystem::exists(home + left)) << "a folder made on the way was left: " << left;
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/tavix-data"));
}

TEST_F(FolderCommands, ChooseFolderStartsInTheCurrentFolderAndDescribesTheChoice) {
  h.clearScripts();
  dispatcher.handle({{"cmd", "chooseFolder"}});
  ASSERT_EQ(h.picker.starts, Strings{dir.path()});
  // No path stands for a cancelled chooser.
  h.picker.choose(std::nullopt);
  h.settle();
  EXPECT_EQ(h.types(), Strings{}) << "a cancelled chooser sends nothing";

  TempDir chosen;
  // The messages aren't cleared before this second round, so the single entry below also confirms
  // that the cancelled one sent nothing.
  dispatcher.handle({{"cmd", "chooseFolder"}});
  h.picker.choose(chosen.path());
  h.settle();
  EXPECT_EQ(h.types(), Strings{"folderChosen"});
  EXPECT_EQ(h.last("folderChosen"), (json{{"path", chosen.path()}, {"info", FolderScan::describe(chosen.path())}}));
}

}  // namespace
}  // namespace tavix

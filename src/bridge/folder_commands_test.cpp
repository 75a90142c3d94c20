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
    dir.write("panels/How to add a panel.txt", "guide");  // a data folder
    dir.write("todos/todos.json", R"({"items": []})");
    h.app->store().setFolder(dir.path());
    h.setPageReady(true);
  }

  // Sends one command and waits for a message of the type (the folder
  // listing and inspection run on the global queue).
  json runFor(const json& body, const std::string& type) {
    h.clearScripts();
    dispatcher.handle(body);
    h.settle();
    ShellHarness::waitFor([&] { return h.count(type) > 0; });
    return h.last(type);
  }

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
  const Case before[] = {
      {{{"cmd", "suggestFolder"}}, {{"kind", "local"}, {"path", local}}},
      {{{"cmd", "suggestFolder"}, {"kind", 5}}, {{"kind", "local"}, {"path", local}}},
      {{{"cmd", "suggestFolder"}, {"kind", "drive"}}, {{"kind", "drive"}, {"path", nullptr}}},
      {{{"cmd", "suggestFolder"}, {"kind", "Drive"}}, {{"kind", "Drive"}, {"path", local}}},
  };
  for (const auto& c : before) EXPECT_EQ(runFor(c.body, "folderSuggested"), c.answer) << c.body;

  const std::string myDrive = XdgPaths::join(XdgPaths::cloudRoot(), "GoogleDrive-me@example.com/My Drive");
  std::filesystem::create_directories(myDrive);
  EXPECT_EQ(runFor({{"cmd", "suggestFolder"}, {"kind", "drive"}}, "folderSuggested"),
            (json{{"kind", "drive"}, {"path", myDrive + "/Tavix"}}));
  std::filesystem::remove_all(XdgPaths::cloudRoot());
}

TEST_F(FolderCommands, ScanAndInspectDescribeFoldersAndEchoThePurpose) {
  const json found = runFor({{"cmd", "scanFolders"}, {"purpose", "setup"}}, "foldersFound");
  EXPECT_EQ(found, (json{{"folders", FolderScan::scan()}, {"current", dir.path()}, {"purpose", "setup"}}));
  EXPECT_EQ(runFor({{"cmd", "scanFolders"}}, "foldersFound")["purpose"], "");

  std::filesystem::create_directories(XdgPaths::home() + "/Elsewhere/panels");
  json inspected = runFor({{"cmd", "inspectFolder"}, {"path", "  ~/Elsewhere \n"}, {"purpose", 3}}, "folderInspected");
  EXPECT_EQ(inspected, (json{{"target", FolderScan::describe(XdgPaths::home() + "/Elsewhere")},
                             {"current", FolderScan::describe(dir.path())},
                             {"purpose", ""},
                             {"settingUp", true}}));
  EXPECT_EQ(inspected["target"]["hasData"], true);

  for (const json& done : {json("yes"), json(false)}) {
    Settings::setCurrent({{"setupDone", done}});
    EXPECT_EQ(runFor({{"cmd", "inspectFolder"}, {"path", " "}}, "folderInspected")["settingUp"], true) << done;
  }
  Settings::setCurrent({{"setupDone", true}});
  inspected = runFor({{"cmd", "inspectFolder"}, {"path", " "}}, "folderInspected");
  EXPECT_EQ(inspected["settingUp"], false);
  EXPECT_EQ(inspected["target"], FolderScan::describe(""));
}

TEST_F(FolderCommands, CopyDataCopiesFromTheCurrentFolderUnlessToldOtherwise) {
  json copied = runFor({{"cmd", "copyData"}, {"to", "~/Copy"}}, "dataCopied");
  const std::string to = XdgPaths::home() + "/Copy";
  EXPECT_EQ(copied, (json{{"count", 2}, {"error", nullptr}, {"to", to}}));
  EXPECT_TRUE(std::filesystem::exists(to + "/todos/todos.json"));

  TempDir empty;
  copied = runFor({{"cmd", "copyData"}, {"from", empty.path()}, {"to", to + "2"}}, "dataCopied");
  EXPECT_EQ(copied["count"], 0);
  EXPECT_EQ(copied["error"], "The current folder has no Tavix data to copy.");
}

// The folder the user confirmed is made before the choice is stored, or the
// answer names why it can't be.
TEST_F(FolderCommands, MakeFolderMakesItOrSaysWhy) {
  const std::string made = XdgPaths::home() + "/Made/Deeper";
  const std::string underFile = dir / "todos/todos.json/new";
  // Root passes the permission check of /proc, where no folder can be made all the same.
  const std::string proc = ::geteuid() == 0 ? "/proc doesn't take new folders" : "you can't add folders in /proc";
  struct Case {
    std::string path;
    std::string answered;  // the path the answer names
    json error;
  };
  const Case cases[] = {
      {"~/Made/Deeper", made, nullptr},
      {made, made, nullptr},  // there already
      {underFile, underFile,
       "Couldn't create " + underFile + ": part of the path is a file, not a folder. Choose another place."},
      {"/proc/tavix-data", "/proc/tavix-data", "Couldn't create /proc/tavix-data: " + proc + ". Choose another place."},
      {"relative/Tavix", "relative/Tavix", "Choose a full folder path, starting with / or ~."},
  };
  testing::LogTail log;
  for (const auto& c : cases) {
    EXPECT_EQ(runFor({{"cmd", "makeFolder"}, {"path", c.path}}, "folderMade"),
              (json{{"path", c.answered}, {"error", c.error}}))
        << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_FALSE(std::filesystem::exists("/proc/tavix-data"));
  const Strings lines = log.lines("data: c");
  ASSERT_EQ(lines.size(), 3u) << testing::logText();
  EXPECT_EQ(lines[0], "data: created " + made + " (confirmed by the user)");
  EXPECT_EQ(lines[1], "data: couldn't create " + underFile + ": Not a directory");
  EXPECT_TRUE(lines[2].starts_with("data: couldn't create /proc/tavix-data: ")) << lines[2];
}

TEST_F(FolderCommands, ChooseFolderStartsInTheCurrentFolderAndDescribesTheChoice) {
  h.clearScripts();
  dispatcher.handle({{"cmd", "chooseFolder"}});
  ASSERT_EQ(h.picker.starts, Strings{dir.path()});
  h.picker.choose(std::nullopt);
  h.settle();
  EXPECT_EQ(h.types(), Strings{}) << "a cancelled chooser sends nothing";

  TempDir chosen;
  dispatcher.handle({{"cmd", "chooseFolder"}});
  h.picker.choose(chosen.path());
  h.settle();
  EXPECT_EQ(h.types(), Strings{"folderChosen"});
  EXPECT_EQ(h.last("folderChosen"), (json{{"path", chosen.path()}, {"info", FolderScan::describe(chosen.path())}}));
}

}  // namespace
}  // namespace tavix

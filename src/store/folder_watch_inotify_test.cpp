// The folder watcher against the real inotify, through GIO, on the default
// main context.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/atomic_file.h"
#include "platform/main_thread.h"
#include "store/folder_watch.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a report may take on a busy machine; waits end as soon as it comes.
constexpr auto kPatience = 20s;

class FolderWatchInotify : public ::testing::Test {
 protected:
  FolderWatchInotify() { fs::create_directories(root + "/todos"); }

  // True when a report comes within the time.
  bool reportWithin(std::chrono::milliseconds timeout = kPatience) {
    const int before = calls;
    return MainThread::runUntil([&] { return calls > before; }, timeout);
  }

  // Runs the main loop for a while; the number of reports meanwhile.
  int reportsDuring(std::chrono::milliseconds span) {
    const int before = calls;
    MainThread::runUntil([] { return false; }, span);
    return calls - before;
  }

  // Lets the reports of earlier steps pass.
  void settle() { reportsDuring(500ms); }

  // Waits for the report of a change, then lets the rest of its batch pass.
  bool heard() {
    const bool reported = reportWithin();
    reportsDuring(std::chrono::milliseconds(static_cast<int>(FolderWatch::latencySeconds * 1000)) + 700ms);
    return reported;
  }

  // Another process changes the folder.
  static void outside(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  std::string q(const std::string& rel) const { return "'" + root + "/" + rel + "'"; }

  testing::TempDir tmp;
  const std::string root = tmp / "Tavix";
  int calls = 0;
  FolderWatch watch{[this] { ++calls; }};
};

TEST_F(FolderWatchInotify, OutsideWritesReachOnChange) {
  watch.watch(root);
  ASSERT_TRUE(watch.isWatching());
  const std::string writes[] = {
      // a plain write by another program
      "printf '{\"items\": []}' > " + q("todos/todos.json"),
      // an editor's atomic save: a new file renamed over the old one
      "printf '{\"items\": [1]}' > " + q("todos/.todos.json.swp") + " && mv " + q("todos/.todos.json.swp") + " " +
          q("todos/todos.json"),
      // a new file at the top
      "printf '{}' > " + q("dideruvod-profile.json"),
      "rm " + q("todos/todos.json"),
  };
  settle();
  for (const auto& command : writes) {
    outside(command);
    EXPECT_TRUE(heard()) << command;
  }
}

TEST_F(FolderWatchInotify, TheSystemsOwnWritesAreSilentAnOutsideWriteRightAfterIsNot) {
  const std::string target = root + "/todos/todos.json";
  AtomicFile::write(target, "{}");
  watch.watch(root);
  settle();

  AtomicFile::write(target, "{\"items\": []}");
  AtomicFile::createNew(root + "/todos/new.json", "{}");
  ASSERT_EQ(AtomicFile::replaceIfUnchanged(target, "{\"items\": [2]}", *FileStamp::ofPath(target)),
            AtomicFile::Outcome::written);
  EXPECT_EQ(reportsDuring(1000ms), 0);

  AtomicFile::write(target, "{\"items\": [3]}");
  outside("printf ' ' >> " + q("todos/todos.json"));
  EXPECT_TRUE(reportWithin());
}

TEST_F(FolderWatchInotify, TheSystemsOwnRemovalsAndRenamesAreSilent) {
  for (const char* folder : {"requests", "briefs", "launch", "panels", ".deleted-panel/old", ".staging"}) {
    fs::create_directories(root + "/" + folder);
  }
  AtomicFile::write(root + "/requests/a.json", "{}");
  AtomicFile::write(root + "/briefs/brief (2).md", "old");
  AtomicFile::write(root + "/launch/launch.json", "{}");
  AtomicFile::write(root + "/panels/launch.json", "{}");
  AtomicFile::write(root + "/.deleted-panel/old/old.json", "{}");
  watch.watch(root);
  settle();

  const std::pair<const char*, std::function<bool()>> steps[] = {
      {"a request file handled", [&] { return AtomicFile::remove(root + "/requests/a.json"); }},
      {"a brief copy renamed",
       [&] { return AtomicFile::rename(root + "/briefs/brief (2).md", root + "/briefs/brief.md"); }},
      {"a board folder moved aside", [&] { return AtomicFile::rename(root + "/launch", root + "/.staging/launch"); }},
      {"a panel file moved aside",
       [&] { return AtomicFile::rename(root + "/panels/launch.json", root + "/.staging/launch.json"); }},
      {"the old slot dropped", [&] { return AtomicFile::removeTree(root + "/.deleted-panel"); }},
      {"the board put back", [&] { return AtomicFile::rename(root + "/.staging/launch", root + "/launch"); }},
  };
  for (const auto& [what, step] : steps) {
    ASSERT_TRUE(step()) << what;
    EXPECT_EQ(reportsDuring(600ms), 0) << what;
  }

  outside("rm " + q("briefs/brief.md"));
  EXPECT_TRUE(reportWithin()) << "an outside removal is still heard";
}

TEST_F(FolderWatchInotify, NewSubfoldersAreWatched) {
  watch.watch(root);
  settle();

  outside("mkdir " + q("boards"));
  EXPECT_TRUE(heard());
  outside("printf '{}' > " + q("boards/boards.json"));
  EXPECT_TRUE(reportWithin());

  // Folders made faster than their parent's watch can start.
  outside("mkdir -p " + q("a/b/c") + " && printf x > " + q("a/b/c/first.json"));
  EXPECT_TRUE(heard());
  outside("printf '{}' > " + q("a/b/c/second.json"));
  EXPECT_TRUE(reportWithin());
}

TEST_F(FolderWatchInotify, ReplacedFoldersAreWatchedAgain) {
  watch.watch(root);
  settle();

  // A subfolder swapped for a new one by rename.
  outside("mkdir " + q("todos.new") + " && rm -r " + q("todos") + " && mv " + q("todos.new") + " " + q("todos"));
  EXPECT_TRUE(heard());
  outside("printf '{}' > " + q("todos/todos.json"));
  EXPECT_TRUE(reportWithin());

  // The data folder itself deleted and made again.
  outside("rm -r '" + root + "' && mkdir '" + root + "'");
  EXPECT_TRUE(heard());
  outside("printf '{}' > " + q("profile.json"));
  EXPECT_TRUE(reportWithin());

  // The data folder moved away and another put in its place: only the new one counts.
  outside("mv '" + root + "' '" + root + ".old' && mkdir '" + root + ".new' && mv '" + root + ".new' '" + root + "'");
  EXPECT_TRUE(heard());
  outside("printf '{}' > '" + root + ".old/stale.json'");
  EXPECT_EQ(reportsDuring(1000ms), 0);
  outside("printf '{}' > " + q("fresh.json"));
  EXPECT_TRUE(reportWithin());
}

TEST_F(FolderWatchInotify, RepointingSilencesTheOldFolder) {
  const std::string other = tmp / "Other";
  fs::create_directories(other);
  watch.watch(root);
  watch.watch(other);
  settle();

  outside("printf '{}' > " + q("todos/todos.json"));
  EXPECT_EQ(reportsDuring(1000ms), 0);
  outside("printf '{}' > '" + other + "/todos.json'");
  EXPECT_TRUE(reportWithin());
}

}  // namespace
}  // namespace tavix

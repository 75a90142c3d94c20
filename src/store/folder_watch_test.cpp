#include "store/folder_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "platform/atomic_file.h"
#include "platform/fake_file_watch.h"
#include "platform/fake_scheduler.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Kind = FileEvent::Kind;

int countInLog(const std::string& text) {
  std::ifstream in(logPath());
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string log = buf.str();
  int n = 0;
  for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
  return n;
}

class FolderWatchTest : public ::testing::Test {
 protected:
  FolderWatchTest() {
    fs::create_directories(root + "/todos/archive");
    fs::create_directories(root + "/.git/objects");  // hidden: not watched
    fs::create_symlink("/tmp", root + "/linked");    // a link: not followed
  }

  // Reports delivered so far, after letting due timers run.
  int reportsAfter(double seconds) {
    timers.advance(seconds);
    return calls;
  }

  testing::TempDir tmp;
  const std::string root = tmp / "Tavix";
  FakeFileWatch files;
  FakeScheduler timers;
  int calls = 0;
  FolderWatch watch{[this] { ++calls; }, files, timers};
};

TEST_F(FolderWatchTest, WatchesEveryVisibleFolderAndTheParentOnce) {
  watch.watch(root);
  watch.watch(root);
  EXPECT_THAT(files.watched(), ElementsAre(tmp.path(), root, root + "/todos", root + "/todos/archive"));
  EXPECT_EQ(countInLog("watch: watching " + root + "\n"), 1);
}

TEST_F(FolderWatchTest, AMissingFolderIsRememberedAndTriedAgain) {
  const std::string later = tmp / "later";
  watch.watch(later);
  EXPECT_FALSE(watch.isWatching());
  EXPECT_EQ(countInLog(" " + later), 0);

  fs::create_directories(later);
  watch.watch(later);
  EXPECT_TRUE(watch.isWatching());
  EXPECT_EQ(countInLog("watch: watching " + later + "\n"), 1);
}

TEST_F(FolderWatchTest, ARefusedWatchIsLoggedAndTriedAgainNextTime) {
  files.refuse.insert(root);
  watch.watch(root);
  EXPECT_FALSE(watch.isWatching());
  EXPECT_EQ(countInLog("watch: couldn't watch " + root + "\n"), 1);

  files.refuse.clear();
  watch.watch(root);
  EXPECT_TRUE(watch.isWatching());
}

TEST_F(FolderWatchTest, FirstChangeAtOnceThenGatheredForTheLatency) {
  watch.watch(root);
  const FileEvent change{Kind::changed, root + "/todos/todos.json", ""};

  // One batch of events is one report, on the next turn of the loop.
  files.emit(root + "/todos", change);
  files.emit(root, {Kind::created, root + "/notes.json", ""});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(reportsAfter(0), 1);

  // Changes within the latency wait for it to pass, then come as one.
  timers.advance(0.1);
  files.emit(root + "/todos", change);
  timers.advance(0.1);
  files.emit(root + "/todos", change);
  EXPECT_EQ(reportsAfter(0.04), 1);
  EXPECT_EQ(reportsAfter(0.1), 2);

  // After a quiet spell the next change is reported at once again.
  EXPECT_EQ(reportsAfter(1.0), 2);
  files.emit(root + "/todos", change);
  EXPECT_EQ(reportsAfter(0), 3);
}

TEST_F(FolderWatchTest, OwnWritesAreSilentAnOutsideWriteAfterOneIsNot) {
  watch.watch(root);
  const std::string target = root + "/todos/todos.json";
  AtomicFile::write(target, "{\"items\": []}");
  const std::string temp = root + "/todos/.todos.json.tavix-Ab12Cd";
  for (const FileEvent& e : {FileEvent{Kind::created, temp, ""}, FileEvent{Kind::changed, temp, ""},
                             FileEvent{Kind::attributeChanged, temp, ""}, FileEvent{Kind::renamed, temp, target},
                             FileEvent{Kind::deleted, temp, ""}, FileEvent{Kind::renamed, target, temp}}) {
    files.emit(root + "/todos", e);
  }
  EXPECT_EQ(reportsAfter(1.0), 0);

  // The assistant writes the same file right after.
  std::ofstream(target, std::ios::app) << " ";
  files.emit(root + "/todos", {Kind::changed, target, ""});
  EXPECT_EQ(reportsAfter(0), 1);

  // An editor's atomic save over the system's file.
  AtomicFile::write(target, "{}");
  fs::remove(target);
  std::ofstream(target) << "{}";
  files.emit(root + "/todos", {Kind::renamed, root + "/todos/todos.json.swp", target});
  EXPECT_EQ(reportsAfter(1.0), 2);
}

TEST_F(FolderWatchTest, FollowsFoldersAsTheyComeAndGo) {
  watch.watch(root);

  fs::create_directories(root + "/boards/deep");  // made before its parent's monitor saw it
  files.emit(root, {Kind::created, root + "/boards", ""});
  fs::create_directories(root + "/.hidden");
  files.emit(root, {Kind::created, root + "/.hidden", ""});
  fs::create_symlink(root + "/todos", root + "/todos-link");
  files.emit(root, {Kind::created, root + "/todos-link", ""});
  EXPECT_THAT(files.watched(), ElementsAre(tmp.path(), root, root + "/boards", root + "/boards/deep", root + "/todos",
                                           root + "/todos/archive"));

  fs::rename(root + "/boards", root + "/board");
  files.emit(root, {Kind::renamed, root + "/boards", root + "/board"});
  fs::remove_all(root + "/todos");
  files.emit(root, {Kind::deleted, root + "/todos", ""});
  EXPECT_THAT(files.watched(), ElementsAre(tmp.path(), root, root + "/board", root + "/board/deep"));

  // The data folder itself replaced: gone, then watched again from scratch.
  fs::remove_all(root);
  files.emit(tmp.path(), {Kind::deleted, root, ""});
  EXPECT_THAT(files.watched(), ElementsAre(tmp.path()));
  fs::create_directories(root + "/todos");
  files.emit(tmp.path(), {Kind::created, root, ""});
  EXPECT_THAT(files.watched(), ElementsAre(tmp.path(), root, root + "/todos"));

  // Other names in the parent are none of the watcher's business.
  const int before = reportsAfter(1.0);
  files.emit(tmp.path(), {Kind::created, tmp / "unrelated.txt", ""});
  EXPECT_EQ(reportsAfter(1.0), before);
}

TEST_F(FolderWatchTest, RepointingEndsTheOldWatchAndItsPendingReport) {
  const std::string other = tmp / "Other";
  fs::create_directories(other);
  watch.watch(root);
  files.emit(root, {Kind::changed, root + "/x.json", ""});

  watch.watch(other);
  EXPECT_THAT(files.watched(), ElementsAre(tmp.path(), other));
  EXPECT_EQ(reportsAfter(1.0), 0);
  files.emit(other, {Kind::changed, other + "/x.json", ""});
  EXPECT_EQ(reportsAfter(0), 1);

  watch.stop();
  EXPECT_TRUE(files.watched().empty());
}

}  // namespace
}  // namespace tavix

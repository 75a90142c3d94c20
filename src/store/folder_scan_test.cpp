/*
 * Runs the folder search, the description, the usability check and the copy against real files,
 * and compares results, refusal sentences and what is left on disk. Tests that depend on the
 * search roots use a fixture that empties the documents folder and the cloud root around each
 * test; the others build their tree in a TempDir of their own. Where an order or a date is
 * checked, modification times are set by hand after the tree is written, so the result doesn't
 * hang on when the test runs. Two tests do their work in a child process: one to mount a folder
 * read-only out of the parent's sight, one to measure the memory a copy takes.
 */
#include "store/folder_scan.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/log.h"
#include "platform/xdg_paths.h"
#include "tests/child_peak.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using testing::setMtime;
using testing::ChildPeak;
using testing::runInChild;
using testing::TempDir;

// Parents are made first because an ofstream creates a file but never a folder.
void writeFile(const std::string& path, const std::string& content = "{}") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Uses lstat, so a link gives its own time and not its target's. Whole nanoseconds keep the
// comparison exact: 1600000000 s and 123456789 ns give 1600000000123456789, which a double
// couldn't hold. Gives -1 when nothing is at the path.
long long mtimeNs(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

using testing::logText;

// The documents folder and the cloud root of the test's private HOME, empty
// before and after each test.
class FolderScanTest : public ::testing::Test {
 protected:
  // Clearing before the test as well covers what an interrupted earlier run left behind.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Deletes both trees with all they hold, so HOME must point at a test folder before this fixture
  // runs. Folders that don't exist are no error for remove_all.
  static void clear() {
    fs::remove_all(XdgPaths::documentsDir());
    fs::remove_all(XdgPaths::cloudRoot());
  }
  const std::string docs = XdgPaths::documentsDir();
  const std::string cloud = XdgPaths::cloudRoot();
};

TEST(FolderScan, DataFolderHasProfileOrPanelsOfAnyKind) {
  TempDir t;
  t.write("panels-file/panels", "");
  fs::create_directories(t / "panels-folder/panels");
  t.write("profile/dideruvod-profile.json", "{}");
  t.write("todos-only/todos/todos.json", "{}");
  fs::create_directories(t / "empty");
  const struct {
    std::string folder;
    bool data;
  } cases[] = {{"panels-file", true}, {"panels-folder", true}, {"profile", true},
               {"todos-only", false}, {"empty", false},        {"missing", false}};
  for (const auto& c : cases) EXPECT_EQ(FolderScan::isDataFolder(t / c.folder), c.data) << c.folder;
}

// The b account is made before a, so creation order can't pass for name order. Each label takes
// the account from what follows "GoogleDrive-".
TEST_F(FolderScanTest, RootsAreDocumentsThenDriveAccountsWithMyDriveInNameOrder) {
  fs::create_directories(cloud + "/GoogleDrive-b@x.com/My Drive");
  fs::create_directories(cloud + "/GoogleDrive-a@x.com/My Drive");
  fs::create_directories(cloud + "/GoogleDrive-c@x.com");        // no "My Drive"
  fs::create_directories(cloud + "/OneDrive-d@x.com/My Drive");  // another service
  const auto roots = FolderScan::roots();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].label, "This computer (Documents)");
  EXPECT_EQ(roots[0].path, docs);
  EXPECT_EQ(roots[1].label, "Google Drive (a@x.com)");
  EXPECT_EQ(roots[1].path, cloud + "/GoogleDrive-a@x.com/My Drive");
  EXPECT_EQ(roots[2].label, "Google Drive (b@x.com)");

  // Documents is listed though the test made nothing there: a root need not exist on disk.
  fs::remove_all(cloud);
  EXPECT_EQ(FolderScan::roots().size(), 1u);
}

// Documents/Tavix holds items dated 1000 and 3000, so it counts as 3000 and ties with the drive's
// folder. Documents comes first among the roots, so it must stay ahead after sorting.
TEST_F(FolderScanTest, ScanFindsDataFoldersNewestFirstTiesInFoundOrder) {
  const std::string drive = cloud + "/GoogleDrive-a@x.com/My Drive";
  writeFile(docs + "/Tavix/panels/p.json");
  writeFile(docs + "/Tavix/todos/todos.json");
  // Set only after the writes, since creating a file inside a folder moves that folder's time to
  // now.
  setMtime(docs + "/Tavix/panels", 1000);
  setMtime(docs + "/Tavix/todos", 3000);
  writeFile(docs + "/Tavix-HUD/Data/dideruvod-profile.json");  // newest
  setMtime(docs + "/Tavix-HUD/Data/dideruvod-profile.json", 5000);
  writeFile(docs + "/Yselva/todos/todos.json");  // no profile, no panels
  writeFile(drive + "/Tavix/panels", "");
  setMtime(drive + "/Tavix/panels", 3000);  // same time as Documents/Tavix

  const auto found = FolderScan::scan();
  // ASSERT stops here on a wrong size, because indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(found.size(), 3u) << found.dump(2);
  EXPECT_EQ(found[0]["path"], docs + "/Tavix-HUD/Data");
  EXPECT_EQ(found[0]["name"], "Tavix-HUD/Data");
  EXPECT_EQ(found[0]["where"], "This computer (Documents)");
  EXPECT_EQ(found[0]["legacy"], true);
  EXPECT_EQ(found[0]["modified"], 5000.0);
  EXPECT_EQ(found[1]["path"], docs + "/Tavix");
  EXPECT_EQ(found[1]["legacy"], false);
  EXPECT_EQ(found[1]["hasData"], true);
  EXPECT_EQ(found[2]["path"], drive + "/Tavix");
  EXPECT_EQ(found[2]["where"], "Google Drive (a@x.com)");
}

// The folder has a name the search knows but neither marker. The result is an empty array, not
// null.
TEST_F(FolderScanTest, ScanOfAMachineWithoutDataIsEmpty) {
  writeFile(docs + "/Tavix/todos/todos.json");
  EXPECT_EQ(FolderScan::scan(), nlohmann::json::array());
}

TEST(FolderScan, DescribeMissingFileAndHiddenOnlyFolders) {
  TempDir t;
  t.write("file", "x");
  t.write("hidden/.a", "x");
  t.write("hidden/.panels/x", "x");
  const auto missing = FolderScan::describe(t / "missing");
  // Comparing the whole object also proves that "modified" and "refusal" are absent for a path
  // that could still be made.
  EXPECT_EQ(missing, (nlohmann::json{{"path", t / "missing"},
                                     {"exists", false},
                                     {"hasData", false},
                                     {"entries", nlohmann::json::array()},
                                     {"count", 0}}));
  // A file is no folder; the description says why it can't be one.
  const auto file = FolderScan::describe(t / "file");
  EXPECT_EQ(file["exists"], false);
  EXPECT_EQ(file["count"], 0);
  EXPECT_EQ(file["refusal"], "This is a file, not a folder. Choose a folder, or type a new folder's path.");
  const auto d = FolderScan::describe(t / "hidden");
  EXPECT_EQ(d["exists"], true);
  EXPECT_EQ(d["count"], 0);
  EXPECT_EQ(d["entries"], nlohmann::json::array());
  // With no visible name there is no time to report, so the key is left out rather than set to
  // zero.
  EXPECT_FALSE(d.contains("modified"));
}

// The sentence for each place that can't hold the data folder; none for a
// place that can, made or yet to be made.
TEST(FolderScan, UnusablePlacesAreRefusedWithTheirReason) {
  TempDir t;
  t.write("file", "x");
  t.write("folder/inside", "x");
  // Links are judged by what they lead to: one to a folder is usable, one to a file gets the
  // file's sentence.
  fs::create_symlink(t / "folder", t / "link-to-folder");
  fs::create_symlink(t / "file", t / "link-to-file");
  const std::string isFile = "This is a file, not a folder. Choose a folder, or type a new folder's path.";
  const std::string underFile = "Part of this path is a file, not a folder. Choose another place.";
  // A file at the path itself and a file further up get different sentences. For
  // "folder/inside/new/deeper" the obstacle is "inside", two levels above the end.
  // "new/deeper/still" has only missing parts below a writable folder, so it passes.
  const struct {
    std::string rel;
    std::optional<std::string> refusal;
  } cases[] = {
      {"folder", std::nullopt},
      {"link-to-folder", std::nullopt},
      {"new", std::nullopt},
      {"new/deeper/still", std::nullopt},
      {"file", isFile},
      {"link-to-file", isFile},
      {"file/new", underFile},
      {"folder/inside/new/deeper", underFile},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderScan::unusable(t / c.rel), c.refusal) << c.rel;
}

// A folder that can't be written, and one that would have to be made in it:
// a read-only mount in a mount namespace of a child (root writes anywhere
// else), or the folder's own permissions for another user.
TEST(FolderScan, FoldersThatCannotBeWrittenAreRefused) {
  TempDir t;
  t.write("locked/old/x", "x");
  const std::string locked = t / "locked";
  // Joins the three answers into one string, so that the child can send them through a pipe and
  // both branches compare against the same text.
  const auto refusals = [&] {
    return std::string(FolderScan::unusable(locked).value_or("none")) + "|" +
           FolderScan::unusable(locked + "/new").value_or("none") + "|" +
           FolderScan::unusable(locked + "/old").value_or("none");
  };
  const std::string expected =
      "Tavix can't write to this folder. Choose a folder you can change.|"
      "Tavix can't create a folder here. Choose a place you can change.|"
      "Tavix can't write to this folder. Choose a folder you can change.";
  // Permission bits bind an ordinary user. Owner execute stays on so that "old" can still be
  // reached inside the locked folder, and full rights return afterwards so the tree can be
  // removed.
  if (::geteuid() != 0) {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(locked + "/old", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(refusals(), expected);
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(locked + "/old", fs::perms::owner_all);
    return;
  }
  // Root ignores permission bits but not a read-only mount, so this branch needs one.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  // The child leaves through _exit, which runs no destructors: removing the temporary folder stays
  // the parent's job.
  if (child == 0) {
    ::close(out[0]);
    // Reaches the parent if the namespace or a mount is denied, and then shows up in the failed
    // comparison.
    std::string said = "no mount namespace";
    // The order matters. The private namespace comes first, then private propagation, without
    // which the mounts could spread to the parent. Binding the folder onto itself makes it a mount
    // point, and a second call makes it read-only because the first bind ignores that flag.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
        ::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
      said = refusals();
    }
    [[maybe_unused]] const auto n = ::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  // Ends when read returns 0, which needs every write end closed. The parent must therefore have
  // closed its own, or it would wait forever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(said, expected);
  EXPECT_EQ(FolderScan::unusable(locked), std::nullopt) << "the read-only mount stayed in the child";
}

TEST(FolderScan, DescribeShowsTwelveNamesCountsAllAndDatesFromAll) {
  TempDir t;
  // Gives n00 to n28. With "z-newest" and "panels" that makes the 31 visible names counted below.
  for (int i = 0; i < 29; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%02d", i);
    setMtime(t.write(std::string("data/") + name, ""), 1000 + i);
  }
  setMtime(t.write("data/z-newest", ""), 7000, 500000000);  // not among the first 12
  setMtime(t.write("data/.hidden", ""), 9000);              // not counted
  t.write("data/panels", "");
  // Freshly written, "panels" would be the newest item; an old time keeps it out of the result.
  setMtime(t / "data/panels", 10);

  const auto d = FolderScan::describe(t / "data");
  EXPECT_EQ(d["path"], t / "data");
  EXPECT_EQ(d["hasData"], true);
  EXPECT_EQ(d["count"], 31);
  ASSERT_EQ(d["entries"].size(), 12u);
  EXPECT_EQ(d["entries"][0], "n00");
  EXPECT_EQ(d["entries"][11], "n11");
  // 7000 s plus 500000000 ns. The newest time comes from all visible names, not just the twelve
  // shown, and the hidden file's 9000 is ignored.
  EXPECT_DOUBLE_EQ(d["modified"].get<double>(), 7000.5);
}

// The source is checked before the destination is made, so a refusal leaves no empty folder.
TEST(FolderScanCopy, RefusesAFolderWithoutDataAndCreatesNothing) {
  TempDir t;
  t.write("src/todos/todos.json", "{}");
  const auto r = FolderScan::copyData(t / "src", t / "dest");
  EXPECT_EQ(r.copied, 0);
  EXPECT_EQ(r.error, "The current folder has no Tavix data to copy.");
  EXPECT_FALSE(t.exists("dest"));
}

TEST(FolderScanCopy, RefusesTheSameFolderOrOneInsideIt) {
  TempDir t;
  t.write("src/panels/p.json", "{}");
  t.write("src/todos/todos.json", "{}");
  fs::create_symlink(t / "src", t / "link-to-src");
  // Spelling must not matter: a trailing slash, "..", a link and folders yet to be made all have
  // to be resolved before the comparison.
  const std::string inside[] = {
      t / "src",
      t / "src/",
      t / "src/backup",
      t / "src/todos/new/deeper",
      t / "other/../src/x",
      t / "link-to-src/copy",  // the link leads back inside
  };
  for (const auto& dest : inside) {
    const auto r = FolderScan::copyData(t / "src", dest);
    EXPECT_EQ(r.copied, 0) << dest;
    EXPECT_EQ(r.error, "Choose a folder outside the current data folder.") << dest;
  }
  EXPECT_FALSE(t.exists("src/backup"));
  EXPECT_FALSE(t.exists("src/todos/new"));
  EXPECT_FALSE(t.exists("src/x"));
  EXPECT_FALSE(t.exists("other"));

  // A sibling whose name merely starts with the source's name is outside.
  const auto r = FolderScan::copyData(t / "src", t / "src-copy");
  EXPECT_EQ(r.copied, 2);
  EXPECT_FALSE(r.error);
}

TEST(FolderScanCopy, TakesOnlyAFullPathAsDestination) {
  TempDir t;
  t.write("src/panels/p.json", "{}");
  const std::string cwd = fs::current_path();
  // Relative destinations would now land in the temporary folder, where the listing at the end
  // would show them.
  fs::current_path(t.path());
  // The explicit lengths keep the embedded zero byte. A C call would stop there and take the first
  // of these as "/tmp".
  const std::string refused[] = {"", " ", "dest", "./dest", "~/dest", std::string("/tmp\0/x", 7),
                                 t / std::string("dest\0evil", 9)};
  for (const auto& dest : refused) {
    const auto r = FolderScan::copyData(t / "src", dest);
    EXPECT_EQ(r.copied, 0) << dest;
    EXPECT_EQ(r.error, "Choose a full folder path to copy the data to.") << dest;
  }
  // The working folder belongs to the whole process, so it is put back for later tests. The loop
  // uses EXPECT, not ASSERT, so a failure can't skip this.
  fs::current_path(cwd);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(t.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"src"}) << "nothing made beside the source";
}

TEST(FolderScanCopy, CopiesOnlyWhatTheDestinationLacks) {
  TempDir t;
  t.write("src/todos/todos.json", "from source");
  t.write("src/panels/p.json", "{}");
  t.write("dest/todos/mine.json", "the destination's own");

  const auto r = FolderScan::copyData(t / "src", t / "dest");
  EXPECT_EQ(r.copied, 1);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(t.read("dest/panels/p.json"), "{}");
  EXPECT_FALSE(t.exists("dest/todos/todos.json"));  // no merge into an existing folder
  EXPECT_EQ(t.read("dest/todos/mine.json"), "the destination's own");
  EXPECT_NE(logText().find("data: copied 1 item(s) from " + (t / "src") + " to " + (t / "dest")), std::string::npos);
}

TEST(FolderScanCopy, CopiesTreesWithLinksAsLinksTimesAndPermissions) {
  TempDir t;
  const std::string src = t / "src";
  t.write("src/panels", "");
  t.write("src/todos/todos.json", "[1,2,3]");
  t.write("src/todos/.keep", "");  // hidden names inside a copied folder go along
  t.write("src/.DS_Store", "x");   // hidden names at the top stay behind
  ::chmod((src + "/todos/todos.json").c_str(), 0640);
  fs::create_symlink("todos/todos.json", src + "/latest.json");
  fs::create_symlink("/etc", src + "/todos/outside");  // must not be followed
  fs::create_symlink("nowhere", src + "/dangling");
  setMtime(src + "/todos/todos.json", 1600000000, 123456789);
  setMtime(src + "/todos", 1500000000, 5);

  // "nested" doesn't exist yet, so the copy has to make the parents too.
  const auto r = FolderScan::copyData(src, t / "nested/dest");
  EXPECT_EQ(r.copied, 4);  // panels, todos, latest.json, dangling
  EXPECT_FALSE(r.error);

  const std::string dest = t / "nested/dest";
  EXPECT_EQ(t.read("nested/dest/todos/todos.json"), "[1,2,3]");
  EXPECT_TRUE(t.exists("nested/dest/todos/.keep"));
  EXPECT_FALSE(t.exists("nested/dest/.DS_Store"));
  EXPECT_TRUE(fs::is_symlink(dest + "/latest.json"));
  EXPECT_EQ(fs::read_symlink(dest + "/latest.json"), "todos/todos.json");
  EXPECT_TRUE(fs::is_symlink(dest + "/todos/outside"));
  EXPECT_EQ(fs::read_symlink(dest + "/todos/outside"), "/etc");
  EXPECT_TRUE(fs::is_symlink(dest + "/dangling"));
  EXPECT_EQ(mtimeNs(dest + "/todos/todos.json"), 1600000000123456789LL);
  // Filling a folder changes its time, so the copy must set it after the contents are in place.
  EXPECT_EQ(mtimeNs(dest + "/todos"), 1500000000000000005LL);
  // 0640: the owner reads and writes, the group reads.
  EXPECT_EQ(fs::status(dest + "/todos/todos.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(FolderScanCopy, AFailedItemIsLoggedLeftOutAndTheRestCopied) {
  TempDir t;
  t.write("src/panels/p.json", "{}");
  t.write("src/pipes/a.json", "{}");
  // A fifo can't be copied as a file, which fails the whole top-level item "pipes", including its
  // ordinary a.json.
  ASSERT_EQ(::mkfifo((t / "src/pipes/fifo").c_str(), 0600), 0);

  const auto r = FolderScan::copyData(t / "src", t / "dest");
  EXPECT_EQ(r.copied, 1);
  // A failed item doesn't make the copy an error; the lower count and the log are the signs of it.
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(t.exists("dest/panels/p.json"));
  // No half copy is left to block the next attempt.
  EXPECT_FALSE(t.exists("dest/pipes"));
  EXPECT_NE(logText().find("data: copy pipes failed: "), std::string::npos);
}

// A large file is copied piece by piece: the copy holds a little of it at a
// time, never the whole.
TEST(FolderScanCopy, ALargeFileIsCopiedWithoutBeingHeldWhole) {
  TempDir t;
  t.write("src/panels/p.json", "{}");
  const std::string big = t / "src/archive.bin";
  constexpr std::uintmax_t kSize = std::uintmax_t{256} << 20;
  {
    // The inner block closes the stream, so the file has its full size before the copy starts.
    std::ofstream out(big, std::ios::binary);
    // Seeking to 4 bytes before the end and writing 4 gives a file of exactly 268435456 bytes with
    // almost nothing written.
    out.seekp(static_cast<std::streamoff>(kSize - 4));
    out << "tail";  // the rest reads as zeros, without being written
  }
  // A process of its own keeps the memory used by other tests out of the peak. The two items are
  // "panels" and "archive.bin".
  const ChildPeak peak = runInChild([&] { return FolderScan::copyData(t / "src", t / "dest").copied == 2; });
  ASSERT_TRUE(peak.ok) << peak.error;
  EXPECT_LT(peak.mib, testing::peakLimit(96)) << "the copy held the 256 MiB file whole";
  const std::string copy = t / "dest/archive.bin";
  EXPECT_EQ(fs::file_size(copy), kSize);
  // Size alone would also match a file of nothing but zeros, so the last 4 bytes are read back.
  std::ifstream in(copy, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kSize - 4));
  std::string tail(4, '\0');
  in.read(tail.data(), 4);
  EXPECT_EQ(tail, "tail");
}

// Unlike a failed item, a destination that can't be made stops the whole copy and returns an error
// with its path.
TEST(FolderScanCopy, ADestinationThatCannotBeMadeIsNamed) {
  TempDir t;
  t.write("src/panels", "");
  t.write("blocker", "a file where a folder should go");
  const auto r = FolderScan::copyData(t / "src", t / "blocker/dest");
  EXPECT_EQ(r.copied, 0);
  EXPECT_EQ(r.error, "Couldn't create " + (t / "blocker/dest") + ".");
}

}  // namespace
}  // namespace tavix

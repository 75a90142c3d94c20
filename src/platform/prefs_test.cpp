/*
 * Exercises the preferences store against real files in temporary folders: round trips, damaged
 * files, values of the wrong shape, failing saves, concurrent writers and suite names. Since a
 * store reads its file only once, the tests check what reached the disk by opening a second store
 * on the same path. Reported lines are collected through the reporter callback and compared by
 * count and content.
 */
#include "platform/prefs.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

TEST(Prefs, KeepsValuesAcrossInstances) {
  TempDir dir;
  const std::string path = dir / "sub/prefs.json";
  {
    Prefs prefs(path);
    prefs.set("settings.v1", "{\"a\":1}");
    prefs.set("lastWakeBriefAt", 1700000000.5);
    prefs.set("flag", true);
    prefs.set("gone", 1);
    prefs.remove("gone");
  }
  // A new store has nothing in memory, so what it returns must come from the file. The first one
  // needs no closing step, because set() and remove() save before they return.
  Prefs again(path);
  EXPECT_EQ(again.getString("settings.v1"), "{\"a\":1}");
  EXPECT_EQ(again.getNumber("lastWakeBriefAt"), 1700000000.5);
  EXPECT_TRUE(again.getBool("flag"));
  EXPECT_FALSE(again.get("gone"));
  EXPECT_FALSE(again.getString("flag")) << "typed getters ignore other types";
}

TEST(Prefs, BrokenFileReadsEmpty) {
  TempDir dir;
  for (const char* content : {"{broken", "[1]", ""}) {
    Prefs prefs(dir.write("p.json", content));
    // The first read triggers the load, which finds the content unusable and leaves the store
    // empty. The empty string is a case of its own: the file exists, yet holds no JSON value.
    EXPECT_FALSE(prefs.get("x"));
    prefs.set("x", 1);
    // The value was stored as the integer 1; getNumber() takes integers and floats alike and
    // converts to double.
    EXPECT_EQ(Prefs(prefs.path()).getNumber("x"), 1.0);
  }
}

// A damaged file is kept beside the store with a time stamp and reported
// before the store starts from defaults; nothing blocks on a FIFO.
TEST(Prefs, DamagedFileIsKeptAsideAndReported) {
  struct Case {
    const char* what;
    // Puts the damaged thing at the given path; it is a function because some cases are not
    // regular files and cannot be described by content.
    std::function<void(const std::string& path)> make;
    const char* reason;
  };
  auto write = [](std::string content) {
    // The text is captured by value, since the returned function runs after write() and its
    // parameter are gone.
    return [content](const std::string& path) { std::ofstream(path) << content; };
  };
  const std::vector<Case> cases = {
      {"truncated", write("{\"settings.v1\": \"{\\\"name"), "parse error"},
      {"garbage", write("\x01\x02 not json"), "parse error"},
      {"a list", write("[1, 2]"), "not a JSON object"},
      {"too deep", write(std::string(5000, '[') + std::string(5000, ']')), "nested deeper than 256 levels"},
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); }, "not a regular file"},
      {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "prefs.json";
    c.make(path);
    std::vector<std::string> lines;
    Prefs prefs(path, [&](const std::string& line) { lines.push_back(line); });
    // This read does the loading, so the report must be in lines right after it and not before.
    EXPECT_FALSE(prefs.get("settings.v1")) << c.what;
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.what << ": " << lines[0];
    EXPECT_NE(lines[0].find("kept as " + path + ".damaged-"), std::string::npos) << c.what << ": " << lines[0];
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // The bool adds 0 or 1 for each entry, so kept counts the files moved aside.
      kept += entry.path().filename().string().starts_with("prefs.json.damaged-");
    }
    EXPECT_EQ(kept, 1) << c.what;
    // Saving works again because the damaged entry no longer occupies the path; a directory left
    // there would be in the way of the new file.
    EXPECT_TRUE(prefs.set("x", 1)) << c.what;
    EXPECT_EQ(Prefs(path).getNumber("x"), 1.0) << c.what;
  }
}

// A stored value of another shape than its reader takes reads as absent,
// and each such key is reported once, by name.
TEST(Prefs, AValueOfAnotherShapeReadsAsAbsentAndIsReportedOncePerKey) {
  TempDir dir;
  // The first four keys clash with the reader used on them below, while "fine" matches and must
  // produce no line.
  const std::string path =
      dir.write("prefs.json", R"({"day": 20260102, "at": "noon", "flag": "yes", "frame": [1], "fine": 3})");
  std::vector<std::string> lines;
  Prefs prefs(path, [&](const std::string& line) { lines.push_back(line); });
  const auto isObject = [](const nlohmann::json& v) { return v.is_object(); };
  // The second round repeats the same reads, so a key reported more than once would show up as
  // extra lines.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(prefs.getString("day"));
    EXPECT_FALSE(prefs.getNumber("at"));
    EXPECT_FALSE(prefs.getBool("flag"));
    EXPECT_FALSE(prefs.getShaped("frame", isObject, "a window frame"));
    EXPECT_EQ(prefs.getNumber("fine"), 3.0);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "prefs: day holds a number, not a text; using the default",
                       "prefs: at holds a text, not a number; using the default",
                       "prefs: flag holds a text, not true or false; using the default",
                       "prefs: frame holds a list, not a window frame; using the default",
                   }));
  // get() checks no shape, which shows that the refused read left the stored list alone.
  EXPECT_EQ(prefs.get("frame"), nlohmann::json::array({1})) << "the value is kept as it was";
}

TEST(Prefs, MissingFileIsNotReported) {
  TempDir dir;
  int reports = 0;
  // Neither the file nor its folder exists; the read must stay quiet, and set() has to create the
  // folder before it can save.
  Prefs prefs(dir / "none/prefs.json", [&](const std::string&) { ++reports; });
  EXPECT_FALSE(prefs.get("x"));
  EXPECT_TRUE(prefs.set("x", 1));
  EXPECT_EQ(reports, 0);
}

// Read-only and full settings folders, on small file systems of their own.
TEST(Prefs, FailedSaveIsReportedOnceAndKeptInMemory) {
  struct Case {
    const char* what;
    const char* options;
    const char* error;
  };
  for (const Case& c : {Case{"read-only folder", "size=64k,ro", "Read-only file system"},
                        Case{"full disk", "size=16k", "No space left on device"}}) {
    TempDir dir;
    const std::string mountPoint = dir / "config";
    std::filesystem::create_directory(mountPoint);
    // Mounting needs privileges that an ordinary test run may lack, so a refusal skips the test
    // instead of failing it.
    if (::mount("tavix-test", mountPoint.c_str(), "tmpfs", 0, c.options) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Declared after dir, so it is destroyed first and the file system is detached before the
    // temporary folder is cleaned up, even when an assertion returns early.
    struct Unmount {
      std::string at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    // Only the writable case needs filling: 64 KiB of filler goes into a 16 KiB file system,
    // leaving no room for the settings file.
    if (std::string(c.options).find("ro") == std::string::npos) {
      std::ofstream(mountPoint + "/filler") << std::string(64 * 1024, 'x');  // fills what there is
    }
    std::vector<std::string> lines;
    Prefs prefs(mountPoint + "/prefs.json", [&](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(prefs.set("settings.v1", std::string(8192, 'a'))) << c.what;
    // Each save writes the whole object, so this small value fails along with the 8192-character
    // text still in memory.
    EXPECT_FALSE(prefs.set("other", 2)) << c.what;
    EXPECT_EQ(prefs.getString("settings.v1"), std::string(8192, 'a')) << c.what << ": kept for this run";
    // A value that must not outlive a failed save leaves the old one in place.
    EXPECT_FALSE(prefs.setIfSaved("settings.v1", std::string(8192, 'b'))) << c.what;
    EXPECT_EQ(prefs.getString("settings.v1"), std::string(8192, 'a')) << c.what;
    // This key had no earlier value, so the rollback must erase it; the call before covers the
    // other path, restoring an old value.
    EXPECT_FALSE(prefs.setIfSaved("fresh", 3)) << c.what;
    EXPECT_FALSE(prefs.get("fresh")) << c.what;
    // Four saves have failed by now, two from set() and two from setIfSaved(), and none succeeded
    // between them to start a new run.
    ASSERT_EQ(lines.size(), 1u) << c.what << ": one line for a run of failures";
    EXPECT_NE(lines[0].find("prefs: could not save " + mountPoint + "/prefs.json"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
  }
}

TEST(Prefs, ConcurrentWritersKeepEveryKey) {
  TempDir dir;
  Prefs prefs(dir / "p.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Four threads write 50 different keys each, so 200 saves compete for one file. A save that
      // left out another thread's keys would lose them from the final file.
      for (int i = 0; i < 50; ++i) prefs.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  Prefs reread(dir / "p.json");
  // Checks the last key of each thread, such as "k2-49", in a store read afresh from disk.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reread.getNumber("k" + std::to_string(t) + "-49"), 49.0);
}

TEST(Prefs, SuiteNamesThatCannotBeFileNames) {
  EXPECT_TRUE(Prefs::suitePath("qa").value().ends_with("/Vendrel Dideruvod/prefs-qa.json"));
  // The last name is refused for its slash; ".." alone contains none and needs its own check.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(Prefs::suitePath(bad)) << bad;
}

}  // namespace
}  // namespace tavix

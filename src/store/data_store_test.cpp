/*
 * Exercises the path from a panel's name to its data and back: newest() picks the file, refresh()
 * turns it into cached JSON and a status sentence, snapshot() and snapshotText() hand the cache
 * out, and mutate() and writeBrief() write to the folder. refresh() returns the names it has news
 * about and passes over a file whose stamp is unchanged, unless it is forced. Many tests therefore
 * refresh once to settle the state, change something on disk, and look at what the next refresh
 * returns. Encrypted files take the same path but need setKey() first.
 */
#include "store/data_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "core/hud_crypto.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/file_stamp.h"
#include "tests/child_peak.h"
#include "tests/log_tail.h"
#include "tests/test_key.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::ChildPeak;
using testing::runInChild;
using testing::TempDir;

using testing::testKey;

using testing::logText;

// Counts from left to right, starting again one character after each hit; an empty needle would
// match everywhere.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

TEST(DataStoreNewest, PicksTheNewestCopyInTheFirstFolderThatHasOne) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, long long>> files;  // path, mtime
    std::string name;
    std::string expected;  // relative path, "" for none
  };
  const std::vector<Case> cases = {
      {"panel folder beats a newer root copy", {{"todos/todos.json", 100}, {"todos (2).json", 200}}, "todos",
       "todos/todos.json"},
      {"newest copy wins", {{"todos/todos.json", 100}, {"todos/todos (2).json", 200}}, "todos",
       "todos/todos (2).json"},
      {"equal times: some match is taken", {{"todos/todos.json", 100}}, "todos", "todos/todos.json"},
      {"root used when the folder has none", {{"todos/other.json", 100}, {"todos.json", 50}}, "todos", "todos.json"},
      {"not copies", {{"todos/todos copy.json", 1}, {"todos/todos (two).json", 1}, {"todos/todos().json", 1}},
       "todos", ""},
      {"markdown is not read", {{"todos/todos.md", 1}}, "todos", ""},
      {"hidden files skipped", {{"todos/.todos.json", 1}}, "todos", ""},
      {"encrypted newer wins", {{"todos/todos.json", 100}, {"todos/todos.json.enc", 200}}, "todos",
       "todos/todos.json.enc"},
      {"panel folder name differs", {{"meta-ads/meta.json", 1}, {"meta/meta.json", 9}}, "meta", "meta-ads/meta.json"},
      {"checklist folder", {{"checklist/kp-checklist.json", 1}}, "kp-checklist", "checklist/kp-checklist.json"},
      {"slashed names only look in their folder", {{"businesses.json", 1}}, "ecommerce/businesses", ""},
      {"slashed name", {{"analytics/tavix (3).json", 1}}, "analytics/tavix", "analytics/tavix (3).json"},
      {"add-on name", {{"cash/cash.json", 1}}, "cash", "cash/cash.json"},
      {"three pieces", {{"a/b/c.json", 1}}, "a/b/c", ""},
      {"dot-dot names never leave the folder", {{"x.json", 1}}, "../x", ""},
      {"regex characters are literal", {{"a+b/a+b.json", 1}, {"aab/aab.json", 1}}, "a+b", "a+b/a+b.json"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Times are set by hand, as files written one after another could end up with the same one.
    for (const auto& [path, mtime] : c.files) testing::setMtime(dir.write(path, "{}"), mtime);
    DataStore store(dir.path());
    auto found = store.newest(c.name);
    if (c.expected.empty()) {
      EXPECT_FALSE(found) << c.what << ": " << found.value_or("");
    } else {
      EXPECT_EQ(found.value_or("<none>"), dir / c.expected) << c.what;
    }
  }
}

TEST(DataStoreNames, BuiltInsThenAddOnsThenBusinesses) {
  // The businesses are read from the settings; the next test starts without them.
  struct ClearSettings {
    // A destructor also runs when an ASSERT leaves the test early, so the global settings are
    // reset either way.
    ~ClearSettings() { Settings::setCurrent(json::object()); }
  } clear;
  // Of the three ids only "Acme" is usable, and it is lower-cased; the one with a space and the
  // one that is a number add no names.
  Settings::setCurrent({{"panelOpts", {{"shopify", {{"businesses", json::array({{{"id", "Acme"}}, {{"id", "a b"}}, {{"id", 7}}})}}}}}});
  // The folder need not exist, since the list of names does not depend on files.
  DataStore store("/nonexistent");
  store.setExtraNames({"cash", "todos", "cash"});
  auto names = store.names();
  ASSERT_EQ(names.size(), 12u + 2 + 3);
  EXPECT_EQ(names[0], "todos");
  EXPECT_EQ(names[11], "sales/tavix");
  EXPECT_EQ(std::vector<std::string>(names.begin() + 12, names.end()),
            (std::vector<std::string>{"cash", "cash", "sales/acme", "visits/acme", "analytics/acme"}));
}

TEST(DataStoreRefresh, ReportsOkMissingOnceAndKeepsContentOnBadFiles) {
  TempDir dir;
  DataStore store(dir.path());
  auto first = store.refresh(false);
  EXPECT_EQ(first.size(), 12u);  // every name goes from unknown to "missing"
  EXPECT_TRUE(store.refresh(false).empty());

  dir.write("todos/todos.json", R"({"items":[1]})");
  // The other eleven names are still missing, which is no news, so the list holds just this one.
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"});
  EXPECT_EQ(store.status()["todos"], "ok");
  EXPECT_EQ(store.snapshot()["todos"]["items"][0], 1);

  dir.write("todos/todos.json", "{not json");
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"});
  EXPECT_EQ(store.status()["todos"], "could not read todos.json");
  EXPECT_EQ(store.snapshot()["todos"]["items"][0], 1) << "last good content stays";
  // Not reported again while the sentence is the same, but read and logged each time.
  const auto reads = store.filesRead();
  EXPECT_TRUE(store.refresh(false).empty());
  // A failed read does not settle the stamp, so the file is tried again at each refresh although
  // nothing about it changed.
  EXPECT_EQ(store.filesRead(), reads + 1);
  EXPECT_EQ(count(logText(), "data: todos: could not read todos.json"), 2u);

  std::filesystem::remove(dir / "todos/todos.json");
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"});
  EXPECT_EQ(store.status()["todos"], "missing");
  // A file that is gone takes its cached content with it, unlike a broken file, which leaves the
  // last good content in place.
  EXPECT_TRUE(store.snapshot()["todos"].is_null());
  EXPECT_TRUE(store.refresh(false).empty());
}

TEST(DataStoreRefresh, BadInputGivesCouldNotRead) {
  // 42 and "x" are valid JSON, but a panel file has to hold an object or an array, so they are
  // refused like broken text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "hello"}, {"scalar", "42"}, {"string", "\"x\""}, {"empty", ""},
      {"invalid utf-8", "{\"a\":\"\xff\xfe\"}"}, {"truncated", "{\"a\":["},
  };
  for (const auto& [what, content] : cases) {
    TempDir dir;
    dir.write("suppliers/suppliers.json", content);
    DataStore store(dir.path());
    store.refresh(false);
    EXPECT_EQ(store.status()["suppliers"], "could not read suppliers.json") << what;
    // Nothing good was read before, so there is no earlier content to fall back on.
    EXPECT_TRUE(store.snapshot()["suppliers"].is_null()) << what;
  }
  TempDir dir;
  std::filesystem::create_directories(dir / "suppliers/suppliers.json");
  DataStore store(dir.path());
  store.refresh(false);
  EXPECT_EQ(store.status()["suppliers"], "could not read suppliers.json") << "a folder where a file belongs";

  TempDir fifoDir;
  std::filesystem::create_directories(fifoDir / "suppliers");
  // Opening a pipe for reading normally waits for a writer. There is none here, so a plain
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((fifoDir / "suppliers/suppliers.json").c_str(), 0600), 0);
  DataStore fifoStore(fifoDir.path());
  fifoStore.refresh(false);
  EXPECT_EQ(fifoStore.status()["suppliers"], "could not read suppliers.json") << "a pipe never blocks the read";
}

TEST(DataStoreRefresh, UnchangedFilesAreNotReadAgain) {
  TempDir dir;
  const auto path = dir.write("todos/todos.json", R"({"v":1})");
  // A fixed time that the test can put back after it rewrites the file.
  testing::setMtime(path, 1000);
  DataStore store(dir.path());
  store.refresh(false);
  const auto reads = store.filesRead();
  EXPECT_TRUE(store.refresh(false).empty());
  EXPECT_EQ(store.filesRead(), reads);

  // Same inode, size and time: invisible without force; a forced refresh reads it.
  { std::ofstream(path, std::ios::in | std::ios::out) << R"({"v":2})"; }
  // Opening with in and out together keeps the file and does not truncate it, and both texts are
  // seven bytes long. Putting the time back removes the last visible difference.
  testing::setMtime(path, 1000);
  EXPECT_TRUE(store.refresh(false).empty());
  EXPECT_EQ(store.snapshot()["todos"]["v"], 1);
  // One name only: the forced refresh finds the other panels missing as before.
  EXPECT_EQ(store.refresh(true).size(), 1u);
  EXPECT_EQ(store.snapshot()["todos"]["v"], 2);
}

TEST(DataStoreRefresh, SameSecondRewriteIsSeen) {
  // A coarse-time file system gives the assistant's rewrite the same time;
  // a new inode or size still marks it changed.
  TempDir dir;
  const auto path = dir.write("todos/todos.json", R"({"v":1})");
  testing::setMtime(path, 1000);
  DataStore store(dir.path());
  store.refresh(false);
  // Written beside the target under a hidden name, which the search skips, then renamed over it.
  // The new file brings its own inode, and its eight bytes differ from the seven before.
  const auto replacement = dir.write("todos/.new", R"({"v":22})");
  testing::setMtime(replacement, 1000);
  std::filesystem::rename(replacement, path);
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"});
  EXPECT_EQ(store.snapshot()["todos"]["v"], 22);
}

TEST(DataStoreRefresh, AFileThatComesBackUnchangedIsReadAgain) {
  TempDir dir;
  const auto path = dir.write("todos/todos.json", R"({"v":1})");
  DataStore store(dir.path());
  store.refresh(false);
  std::filesystem::rename(path, dir / "elsewhere");
  // This refresh has to drop the stamp along with the content. If the stamp stayed, the returning
  // file would look unchanged and the panel would remain "missing".
  store.refresh(false);
  EXPECT_EQ(store.status()["todos"], "missing");
  std::filesystem::rename(dir / "elsewhere", path);  // same inode, size and time
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"});
  EXPECT_EQ(store.status()["todos"], "ok");
  EXPECT_EQ(store.snapshot()["todos"]["v"], 1);
}

TEST(DataStoreRefresh, MissingFolderMarksEveryNameAndKeepsTheCache) {
  TempDir dir;
  dir.write("todos/todos.json", R"({"v":1})");
  // This folder does not exist yet; the file is moved into it below, before the first refresh.
  DataStore store(dir.path() + "/data");
  std::filesystem::rename(dir / "todos", dir / "x");
  std::filesystem::create_directories(dir / "data/todos");
  std::filesystem::rename(dir / "x/todos.json", dir / "data/todos/todos.json");
  store.refresh(false);
  std::filesystem::remove_all(dir / "data");
  EXPECT_EQ(store.refresh(false).size(), 12u);
  EXPECT_EQ(store.status()["email"], "Data folder not found");
  // Losing the whole folder keeps the last content, whereas losing a single file clears that
  // panel.
  EXPECT_EQ(store.snapshot()["todos"]["v"], 1);
}

TEST(DataStoreRefresh, FolderAndKeyChangesForgetWhatTheyMust) {
  TempDir a, b;
  a.write("todos/todos.json", R"({"from":"a"})");
  b.write("todos/todos.json", R"({"from":"b"})");
  DataStore store(a.path());
  store.refresh(false);
  // Setting the path already in use must not count as a change, or each such call would make the
  // store read everything again.
  store.setFolder(a.path());
  EXPECT_TRUE(store.refresh(false).empty()) << "same folder keeps stamps";
  // There was no key before either, yet the call still drops the stamps. The file is then reported
  // although its content is the same.
  store.setKey(std::nullopt);
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"}) << "a key change re-reads";
  store.setFolder(b.path());
  // The cache is emptied by setFolder() itself, before any refresh, so content of the first folder
  // cannot show up under the second.
  EXPECT_TRUE(store.cache().empty());
  store.refresh(false);
  EXPECT_EQ(store.snapshot()["todos"]["from"], "b");
}

TEST(DataStoreRefresh, EncryptedFilesNeedTheKey) {
  TempDir dir;
  dir.write("todos/todos.json", R"({"plain":true})");
  // An old time, so the encrypted file written later is the newest copy and is the one chosen.
  testing::setMtime(dir / "todos/todos.json", 100);
  DataStore store(dir.path());
  store.refresh(false);
  dir.write("todos/todos.json.enc", HudCrypto::seal(R"({"secret":true})", testKey()));
  store.refresh(false);
  EXPECT_EQ(store.status()["todos"], "locked: enter the HUD password in Settings");
  EXPECT_EQ(store.snapshot()["todos"]["plain"], true) << "cached content stays visible";
  store.setKey(testKey());
  // The file has not changed since it was found locked; it is read now because setKey() dropped
  // the stamps.
  store.refresh(false);
  EXPECT_EQ(store.status()["todos"], "ok");
  EXPECT_EQ(store.snapshot()["todos"]["secret"], true);

  dir.write("todos/todos.json.enc", "# a markdown brief");
  store.refresh(false);
  EXPECT_EQ(store.status()["todos"], "could not read todos.json.enc");
  // Two different failures: the text before was no JSON at all and counts as unreadable, while
  // this one parses but lacks what a sealed file must hold.
  dir.write("todos/todos.json.enc", R"({"iv":"AAAA"})");
  store.refresh(false);
  EXPECT_EQ(store.status()["todos"], "not an encrypted HUD file");
}

// A to-do list of many items, as one JSON text of at most `bytes` bytes.
std::string todoFileOf(std::size_t bytes) {
  std::string text = "{\"items\":[\n";
  const std::string end = "\n],\"updated\":\"2026-01-01T00:00:00Z\"}";
  for (int i = 0;; ++i) {
    const std::string n = std::to_string(i);
    // The LL keeps the product out of int range: at a little over 200 bytes an item, a 16 MiB file
    // has some 80000 of them, and i * 60000 passes the int limit from item 35792 on. Each item but
    // the first starts with the comma that separates it from the one before.
    const std::string item = std::string(i ? ",\n" : "") + "{\"createdAt\":" + std::to_string(1767225600000 + i * 60000LL) +
                             ",\"id\":\"a-" + n + "\",\"notes\":\"Ask for the berth plan and the crane slots of week " +
                             std::to_string(i % 52 + 1) + "\",\"owner\":\"Ana\",\"status\":\"" + (i % 7 ? "open" : "done") +
                             "\",\"text\":\"Call the harbour office about shipment " + n + "\",\"urgent\":" +
                             (i % 11 ? "false" : "true") + "}";
    // The closing text is counted before the item is added, so the result stays within the limit,
    // as long as the limit has room for the opening and closing text.
    if (text.size() + item.size() + end.size() > bytes) break;
    text += item;
  }
  return text + end;
}

// A to-do file just under the read limit goes to the page without its
// items ever being held as parsed values: the peak stays at a few copies of
// its text.
TEST(DataStoreRefresh, ATodoFileJustUnderTheLimitIsReadWithinItsBound) {
  TempDir dir;
  dir.write("todos/todos.json", todoFileOf(JsonText::maxFileBytes - 4096));
  DataStore store(dir.path());
  const ChildPeak peak = runInChild([&] {
    store.refresh(true);
    // Both checks are needed: a file that was refused, or a snapshot without its items, would use
    // little memory and pass the limit below for the wrong reason.
    return store.status()["todos"] == "ok" && store.snapshotText(std::nullopt).size() > JsonText::maxFileBytes / 2;
  });
  ASSERT_TRUE(peak.ok) << peak.error;
  EXPECT_LT(peak.mib, testing::peakLimit(96)) << "the 16 MiB to-do file was held as parsed values";
}

TEST(DataStoreSnapshot, FullAndPartialForms) {
  TempDir dir;
  dir.write("todos/todos.json", R"([1,2])");
  DataStore store(dir.path());
  store.refresh(false);
  const json full = store.snapshot();
  // An array is accepted at the top level of a panel file, not just an object.
  EXPECT_EQ(full["todos"], json::array({1, 2}));
  // Names without a file are present as null, so a reader finds a key for each name.
  EXPECT_TRUE(full["email"].is_null());
  EXPECT_EQ(full["folder"], dir.path());
  // True because no key has been set, even though no file here is encrypted.
  EXPECT_EQ(full["locked"], true);
  EXPECT_EQ(full["status"]["todos"], "ok");

  // The partial form has the requested names and their statuses, without "folder" and "locked".
  EXPECT_EQ(store.snapshot(std::vector<std::string>{"todos"}),
            json({{"todos", json::array({1, 2})}, {"status", {{"todos", "ok"}}}}));
  EXPECT_EQ(store.snapshot(std::vector<std::string>{}), json({{"status", json::object()}}));
}

// The page's text is written straight from the cache: it must be what
// parsing every file into one snapshot and dumping it gave, for any
// content, with the names and statuses the snapshot holds besides.
TEST(DataStoreSnapshot, TheTextIsTheSnapshotDumped) {
  TempDir root;
  // A quote, an accent and a byte that is not UTF-8 in the folder's name.
  const std::string sub = "Data \"folder\" \xc3\xa9\xff";
  // Offers the same calls as TempDir but one folder lower, so the rest of the test works inside
  // the oddly named folder.
  struct In {
    const TempDir& root;
    const std::string& sub;
    std::string write(const std::string& rel, const std::string& text) const { return root.write(sub + "/" + rel, text); }
    std::string operator/(const std::string& rel) const { return root / (sub + "/" + rel); }
    std::string path() const { return root / sub; }
  } dir{root, sub};
  // Picked for places where copied text and a parsed dump could differ: keys out of order, "z"
  // given twice (the later value wins), escapes that a dump writes as plain characters, an empty
  // key, a key with a zero character, the largest unsigned and the smallest signed 64-bit number,
  // and 1e5, which nlohmann prints as 100000.0.
  dir.write("todos/todos.json",
            "{\n  \"z\": 1, \"items\": [{\"text\": \"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\" \\/ \\u0001\", "
            "\"b\": 1e5, \"a\": -0.0}],\n  \"big\": 18446744073709551615, \"neg\": -9223372036854775808,\n"
            "  \"z\": [true, false, null, 0.1, 1.5e-7, 12], \"\": {}, \"\\u0000k\": []\n}");
  dir.write("suppliers/suppliers.json", R"([{"b":2,"a":1},[],"x"])");
  dir.write("cash/cash.json", R"({"status":"mine","n":3})");
  dir.write("status/status.json", R"({"a panel named like the statuses":true})");
  dir.write("projects/projects.json", "{broken");
  DataStore store(dir.path());
  // "status" clashes with the key that holds the statuses, and "cash" is listed twice but may
  // appear only once in the text.
  store.setExtraNames({"cash", "status", "cash"});
  store.refresh(true);

  // The snapshot as it was made: each file parsed, then the whole dumped.
  json full = json::object();
  // Null for each name first; the broken projects file is never filled in below and so stays null.
  for (const auto& name : store.names()) full[name] = nullptr;
  full["todos"] = JsonText::parse(*JsonText::readFile(dir / "todos/todos.json"));
  full["suppliers"] = JsonText::parse(*JsonText::readFile(dir / "suppliers/suppliers.json"));
  full["cash"] = JsonText::parse(*JsonText::readFile(dir / "cash/cash.json"));
  json statuses = json::object();
  for (const auto& [name, sentence] : store.status()) statuses[name] = sentence;
  // The path contains a byte that is not UTF-8. A strict nlohmann dump throws on that, so both
  // ways of writing must deal with it, and alike.
  full["folder"] = dir.path();
  full["locked"] = true;
  // Assigned last, so the statuses replace the content of the panel that is also called "status".
  full["status"] = statuses;
  EXPECT_EQ(store.snapshotText(std::nullopt), JsonText::compact(full));
  EXPECT_EQ(store.snapshotText(std::nullopt, "before(", ")after"), "before(" + JsonText::compact(full) + ")after");

  const std::vector<std::string> some{"todos", "status", "email", "todos"};
  const json part = {{"todos", full["todos"]}, {"email", nullptr},
                     {"status", {{"todos", "ok"}, {"status", "ok"}, {"email", "missing"}}}};
  EXPECT_EQ(store.snapshotText(some), JsonText::compact(part));
  EXPECT_EQ(store.snapshotText(std::vector<std::string>{}), R"({"status":{}})");
}

TEST(DataStoreMutate, WritesTheEditAndAnswersEachFailure) {
  TempDir dir;
  dir.write("suppliers/suppliers.json", R"({"b":1,"a":[]})");
  DataStore store(dir.path());
  store.refresh(false);

  EXPECT_EQ(store.mutate("suppliers", [](json& doc) -> Refusal {
    doc["a"].push_back("x");
    return std::nullopt;
  }), std::nullopt);
  // The whole document is written anew with sorted keys and an indent of two, so "a" now comes
  // before "b".
  EXPECT_EQ(dir.read("suppliers/suppliers.json"), "{\n  \"a\": [\n    \"x\"\n  ],\n  \"b\": 1\n}");
  EXPECT_NE(logText().find("suppliers: saved to suppliers.json"), std::string::npos);
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"suppliers"}) << "the edit forgets the stamp";

  auto untouched = [](json&) -> Refusal { return std::nullopt; };
  // A sentence returned by the edit reaches the caller word for word.
  EXPECT_EQ(store.mutate("suppliers", [](json&) -> Refusal { return "No such supplier."; }),
            "No such supplier.");
  EXPECT_EQ(store.mutate("email", untouched), "No email file in the data folder.");
  // Valid JSON, and refresh() would take it, but an edit needs an object to work on.
  dir.write("email/email.json", "[1]");
  EXPECT_EQ(store.mutate("email", untouched), "Couldn't read the email file.");
  dir.write("email/email.json", "{oops");
  // The caller gets a general sentence and the cause goes to the log.
  EXPECT_EQ(store.mutate("email", untouched), "Couldn't save the change.");
  EXPECT_NE(logText().find("email: save failed: "), std::string::npos);
  // The unreadable file keeps its bytes; a failed edit must not replace what the user might still
  // repair.
  EXPECT_EQ(dir.read("email/email.json"), "{oops");
}

TEST(DataStoreMutate, RefusesWhenTheFileChangedDuringTheEdit) {
  TempDir dir;
  const auto path = dir.write("todos/todos.json", R"({"items":[]})");
  testing::setMtime(path, 1000);
  DataStore store(dir.path());
  // The edit runs after the file was read and before it is saved, so a change made inside it
  // stands for another program writing at that moment.
  const auto answer = store.mutate("todos", [&](json& doc) -> Refusal {
    doc["items"].push_back("ours");
    // The assistant rewrites in place within the same second, same size.
    { std::ofstream(path, std::ios::in | std::ios::out) << R"({"items":[1]})"; }
    testing::setMtime(path, 1000, 5);
    return std::nullopt;
  });
  EXPECT_EQ(answer, "The list changed a moment ago. Try again.");
  // The other program's version stays and ours is dropped; the two are not merged.
  EXPECT_EQ(dir.read("todos/todos.json"), R"({"items":[1]})");
}

TEST(DataStoreMutate, EncryptedFilesStayEncrypted) {
  TempDir dir;
  dir.write("todos/todos.json.enc", HudCrypto::seal(R"({"items":[]})", testKey()));
  DataStore store(dir.path());
  auto add = [](json& doc) -> Refusal {
    doc["items"].push_back("new");
    return std::nullopt;
  };
  // Without the key the store cannot read the list, so the edit is refused and the file keeps its
  // form.
  EXPECT_EQ(store.mutate("todos", add), "Locked. Enter the password in Settings.");
  store.setKey(testKey());
  store.refresh(false);
  EXPECT_EQ(store.mutate("todos", add), std::nullopt);
  const std::string raw = dir.read("todos/todos.json.enc");
  EXPECT_EQ(raw.find("new"), std::string::npos);
  EXPECT_EQ(json::parse(HudCrypto::open(raw, testKey()))["items"][0], "new");
  SymmetricKey other = testKey();
  // One flipped bit in the key is enough: opening fails with an exception and does not hand back
  // garbled text.
  other[0] ^= 1;
  EXPECT_ANY_THROW(HudCrypto::open(raw, other));
  // Saving must not leave a readable copy beside the sealed one.
  EXPECT_FALSE(dir.exists("todos/todos.json"));
  // Saving drops the stamp here as well, so an ordinary refresh picks up the edit.
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"});
  EXPECT_EQ(store.snapshot()["todos"]["items"][0], "new");
}

TEST(DataStoreBrief, WritesPlainOrEncryptedLikeTheTodoFile) {
  TempDir dir;
  DataStore store(dir.path());
  // The second value tells whether the brief belongs in encrypted form. There is no to-do file
  // yet, so it is false, and the missing brief folder is created on the way.
  EXPECT_EQ(store.writeBrief("# Today"), std::make_pair(Refusal(), false));
  EXPECT_EQ(dir.read("brief/dideruvod.md"), "# Today");

  // No refresh follows, so writeBrief() has to look at the folder itself to learn that the to-do
  // file is now encrypted.
  dir.write("todos/todos.json.enc", HudCrypto::seal("{}", testKey()));
  // The flag is true although nothing was written: without a key the brief is refused and not
  // saved as plain text.
  EXPECT_EQ(store.writeBrief("# Locked"),
            std::make_pair(Refusal("locked: enter the password in Settings"), true));
  store.setKey(testKey());
  EXPECT_EQ(store.writeBrief("# Secret"), std::make_pair(Refusal(), true));
  EXPECT_EQ(HudCrypto::open(dir.read("brief/dideruvod.md.enc"), testKey()), "# Secret");
  EXPECT_FALSE(dir.exists("brief/dideruvod.md")) << "the older plain copy is tidied away";
}

}  // namespace
}  // namespace tavix

/*
 * Checks how a DataStore fills a data folder: the skeleton of folders, the guide texts, the seed
 * JSON files, and copies of the briefs and the manual taken from a web root. A test builds a
 * temporary folder, runs prepare() or the single seeding calls on it, then compares bytes, file
 * stamps and new log lines. The web root is named by the TAVIX_WEB_ROOT environment variable,
 * which belongs to the whole process, so a test that depends on it must set it before preparing.
 * The log is shared too, so tests that count lines note its length first and look only at what was
 * added.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "core/json_text.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_stamp.h"
#include "store/data_store.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Comparing digests keeps a failure short: it prints 64 characters a side instead of two whole
// guides.
std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    static const char* digits = "0123456789abcdef";
    // The high four bits go first: the byte 0xAF gives digits[10] and then digits[15], so "af".
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// A file that cannot be opened reads as "", not as an error, so callers that compare two files
// must first make sure that one of them is not empty.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::string sourceDir() { return TAVIX_SOURCE_DIR; }

std::string golden(const std::string& name) { return readAll(sourceDir() + "/src/store/testdata/" + name); }

using testing::logText;

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". The needle must not be empty, since an empty one matches at every position.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// Every file and link under root with its stamp (inode and time included, so
// a rewrite with the same bytes still shows).
std::map<std::string, FileStamp> tree(const std::string& root) {
  std::map<std::string, FileStamp> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Zeroed first, so that a failed lstat leaves a defined value. lstat describes a link itself,
    // which also works for a link whose target is missing.
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    // The iterator yields folders as well as files, so they are in the map with stamps of their
    // own.
    out[fs::relative(entry.path(), root).string()] = FileStamp::of(st);
  }
  return out;
}

// symlink_status does not follow the link, so a link to nowhere still counts; a path that does not
// exist gives false.
bool isLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

// A small web root with two briefs, a file that is no brief, and the manual.
struct ShippedTexts {
  TempDir web;
  std::string briefA = "<!-- iselva-brief a -->\nBrief A, edition 2.\n";
  // The three escaped bytes are one arrow character in UTF-8, so the copy is also tried with text
  // beyond ASCII.
  std::string briefB = "<!-- iselva-brief b -->\nBrief B \xE2\x86\x92 tasks.\n";
  std::string manual = "<!-- tavix-readme -->\nThe manual, edition 2.\n";

  ShippedTexts() {
    web.write("briefs/a.md", briefA);
    web.write("briefs/b.md", briefB);
    web.write("briefs/notes.txt", "not a brief");
    // Carries a proper marker, so its upper-case extension is the reason it must not be copied.
    web.write("briefs/c.MD", "<!-- iselva-brief c -->\nwrong extension\n");
    web.write("manual/TAVIX-README.md", manual);
    web.write("index.html", "");  // a page folder holds its page
    ::setenv("TAVIX_WEB_ROOT", web.path().c_str(), 1);
  }
};

TEST(Prepare, MissingFolderIsLeftAloneWithoutLeave) {
  TempDir dir;
  const std::string root = dir / "Tavix";
  const std::size_t logBefore = logText().size();
  DataStore store(root);
  // The argument is the leave to create a missing root. Without it prepare() logs one line and
  // stops before making anything.
  store.prepare(false);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(count(logText().substr(logBefore), "data: not preparing missing folder " + root + "\n"), 1u);
}

TEST(Prepare, NewFolderGetsTheSkeletonGuidesAndSeeds) {
  ShippedTexts shipped;
  TempDir dir;
  // Two levels below the temporary folder, so the missing parent has to be created as well.
  const std::string root = dir / "Documents/Tavix";
  const std::size_t logBefore = logText().size();
  DataStore store(root);
  store.prepare(true);

  const std::string log = logText().substr(logBefore);
  EXPECT_EQ(count(log, "data: created " + root + " (confirmed by the user)\n"), 1u);
  for (const char* folder : {"todos", "suppliers", "checklist", "projects", "shopify", "calendar", "meta-ads", "email",
                             "analytics", "sales", "ecommerce", "visits", "panels", "agent-briefs"}) {
    EXPECT_TRUE(fs::is_directory(root + "/" + folder)) << folder;
  }

  // The guides, byte for byte.
  const std::string panelGuide = golden("panel-guide.txt");
  const std::string fillGuide = golden("fill-guide.txt");
  // The sizes are checked before the digests because readAll() gives "" for a missing file: a
  // missing golden text and a missing guide would otherwise have equal digests.
  ASSERT_EQ(panelGuide.size(), 1120u);
  ASSERT_EQ(fillGuide.size(), 1210u);
  EXPECT_EQ(sha256(readAll(root + "/panels/How to add a panel.txt")), sha256(panelGuide));
  EXPECT_EQ(sha256(readAll(root + "/How to fill your panels.txt")), sha256(fillGuide));

  // The seeds: pretty-printed with sorted keys, one stamp for both examples.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  std::string exampleStamp;
  for (const auto& [file, goldenName] : std::vector<std::pair<std::string, std::string>>{
           {"todos/todos.json", "seed-todos.json"},
           {"checklist/kp-checklist.json", "seed-checklist.json"},
           {"suppliers/suppliers.json", "seed-suppliers.json"}}) {
    const std::string text = readAll(root + "/" + file);
    auto doc = JsonText::parseObject(text);
    ASSERT_TRUE(doc) << file;
    // Parsing and printing again gives the same text only if the file already had the sorted keys
    // and the layout that pretty() produces.
    EXPECT_EQ(text, JsonText::pretty(*doc)) << file;
    // A missing key becomes null here and fails the check; converting a value that is no string on
    // the next line would throw.
    ASSERT_TRUE((*doc)["updated"].is_string()) << file;
    const std::string updated = (*doc)["updated"];
    EXPECT_TRUE(std::regex_match(updated, iso)) << updated;
    // The checklist comes before the suppliers in the list, so it sets exampleStamp and the
    // suppliers file must match it. The to-do file is only held to the pattern.
    if (file != "todos/todos.json") {
      if (exampleStamp.empty()) exampleStamp = updated;
      EXPECT_EQ(updated, exampleStamp);
    }
    // The time differs from run to run, so it is taken out before the comparison with the golden
    // document, which has none.
    doc->erase("updated");
    EXPECT_EQ(*doc, json::parse(golden(goldenName))) << file;
  }

  // The shipped briefs (".md" only) and the manual.
  EXPECT_EQ(readAll(root + "/agent-briefs/a.md"), shipped.briefA);
  EXPECT_EQ(readAll(root + "/agent-briefs/b.md"), shipped.briefB);
  EXPECT_FALSE(fs::exists(root + "/agent-briefs/notes.txt"));
  EXPECT_FALSE(fs::exists(root + "/agent-briefs/c.MD"));
  EXPECT_EQ(readAll(root + "/TAVIX-README.md"), shipped.manual);
  EXPECT_EQ(count(log, "briefs: wrote a.md\n"), 1u);
  EXPECT_EQ(count(log, "briefs: wrote b.md\n"), 1u);
  EXPECT_EQ(count(log, "manual: wrote " + root + "/TAVIX-README.md\n"), 1u);

  // The seeded folder reads cleanly.
  store.refresh(true);
  EXPECT_EQ(store.status()["todos"], "ok");
  EXPECT_EQ(store.status()["kp-checklist"], "ok");
  EXPECT_EQ(store.status()["suppliers"], "ok");
}

TEST(Prepare, SecondRunWritesNothing) {
  ShippedTexts shipped;
  TempDir dir;
  DataStore store(dir.path());
  store.prepare(false);
  // Taken after the first run, which still had everything to write. The folder exists already, so
  // prepare() needs no leave in either run.
  const auto before = tree(dir.path());
  const std::string logBefore = logText();

  store.prepare(false);
  EXPECT_EQ(tree(dir.path()), before);
  const std::string added = logText().substr(logBefore.size());
  // Both the brief and the manual message contain this word, so one search covers the two.
  EXPECT_EQ(added.find("wrote"), std::string::npos) << added;
}

// A write that a kill interrupted leaves its hidden temporary file; the next
// start takes it away, but never one that may still be in use, nor a hidden
// file of anyone else.
TEST(Prepare, RemovesTemporaryFilesAnInterruptedWriteLeft) {
  ShippedTexts shipped;
  TempDir dir;
  // Names that must go: a leading dot, then ".tavix-" and six letters or digits, in the root or
  // one folder below it, with an old modification time.
  const char* old[] = {".todos.json.tavix-a1B2c3", "todos/.todos.json.tavix-Zz9yX8", "projects/.p.json.tavix-000000"};
  // Names that must stay: "fresh1" is well formed but was written just now, ".swp" has another
  // ending, the third has nothing after the dash, and a/b/ lies two folders down.
  const char* kept[] = {"todos/.todos.json.tavix-fresh1", "todos/.todos.json.swp", "todos/.todos.json.tavix-",
                        "a/b/.deep.json.tavix-a1B2c3"};
  for (const char* rel : old) testing::setMtime(dir.write(rel, "half"), 1700000000);
  for (const char* rel : kept) dir.write(rel, "mine");
  // These two get the same old time as the files that are removed, so it is the name of one and
  // the depth of the other that must save them.
  testing::setMtime(dir / "todos/.todos.json.swp", 1700000000);
  testing::setMtime(dir / "a/b/.deep.json.tavix-a1B2c3", 1700000000);
  testing::LogTail log;
  DataStore(dir.path()).prepare(false);
  for (const char* rel : old) EXPECT_FALSE(dir.exists(rel)) << rel;
  for (const char* rel : kept) EXPECT_TRUE(dir.exists(rel)) << rel;
  // The removal is the first thing logged, ahead of any line about seeding, and its number is the
  // length of the old list.
  EXPECT_EQ(log.lines().front(), "data: removed 3 temporary file(s) left by an interrupted write");
}

TEST(Prepare, SeedsOnlyWhereNoFileOfTheirKindExists) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    std::vector<std::string> seeded;
    std::vector<std::string> notSeeded;
  };
  // An encrypted file, a numbered copy and a file in the root each stand for the panel's file. A
  // seed written beside them would be the one newest() picks, because the panel's folder goes
  // before the root and the latest time wins within a folder, so the user's own list would drop
  // out of sight. Each kind is judged by itself: a checklist copy does not hold back the suppliers
  // seed.
  const std::vector<Case> cases = {
      {"an encrypted to-do file counts", {"todos/todos.json.enc"}, {"suppliers/suppliers.json"}, {"todos/todos.json"}},
      {"a sync copy in the root counts", {"todos (2).json"}, {}, {"todos/todos.json"}},
      {"a checklist copy counts, suppliers still seeded",
       {"checklist/kp-checklist (3).json"},
       {"suppliers/suppliers.json", "todos/todos.json"},
       {"checklist/kp-checklist.json"}},
      {"suppliers in the root count",
       {"suppliers.json"},
       {"checklist/kp-checklist.json"},
       {"suppliers/suppliers.json"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& file : c.existing) dir.write(file, "{}");
    DataStore store(dir.path());
    store.prepare(false);
    for (const auto& file : c.existing) EXPECT_EQ(dir.read(file), "{}") << c.what;
    for (const auto& file : c.seeded) EXPECT_TRUE(dir.exists(file)) << c.what << ": " << file;
    for (const auto& file : c.notSeeded) EXPECT_FALSE(dir.exists(file)) << c.what << ": " << file;
  }
}

TEST(Prepare, NeverReplacesAnythingThatIsThere) {
  // A link to nowhere is invisible to a "does it exist" check that follows
  // links, so only a create that refuses to replace keeps it.
  ShippedTexts shipped;
  TempDir dir;
  const std::vector<std::string> taken = {"How to fill your panels.txt", "panels/How to add a panel.txt",
                                          "TAVIX-README.md", "agent-briefs/a.md", "todos/todos.json"};
  for (const auto& rel : taken) {
    // The link needs its parent folder, so prepare() also meets folders that are already there.
    fs::create_directories(fs::path(dir / rel).parent_path());
    fs::create_symlink(dir / "nowhere", dir / rel);
  }
  dir.write("checklist/kp-checklist.json", R"({"mine": true})");
  const std::size_t logBefore = logText().size();

  DataStore store(dir.path());
  store.prepare(false);
  for (const auto& rel : taken) EXPECT_TRUE(isLink(dir / rel)) << rel;
  // A write that followed one of the links would have created this file.
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_EQ(dir.read("checklist/kp-checklist.json"), R"({"mine": true})");
  // The refused a.md must not end the copying: the next brief is still delivered.
  EXPECT_EQ(dir.read("agent-briefs/b.md"), shipped.briefB);
  const std::string added = logText().substr(logBefore);
  EXPECT_EQ(added.find("briefs: wrote a.md"), std::string::npos);
  EXPECT_EQ(added.find("manual: wrote"), std::string::npos);
}

TEST(Prepare, PanelGuideIsReplacedOnlyAsAnOlderReadableEdition) {
  const std::string rel = "panels/How to add a panel.txt";
  struct Case {
    const char* what;
    std::string content;
    bool replaced;
  };
  // Only the first text is both valid UTF-8 and silent about enable requests, and only that one is
  // replaced. The bytes FF and FE never occur in UTF-8, so the third cannot be read as text and is
  // kept as the user's.
  const std::vector<Case> cases = {
      {"older edition", "Add a panel: put a file in this folder.", true},
      {"edited, still knows enable requests", "My own notes on enable-request files.", false},
      {"not UTF-8", "Add a panel \xFF\xFE (saved in another encoding)", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(rel, c.content);
    DataStore store(dir.path());
    store.prepare(false);
    if (c.replaced) {
      EXPECT_EQ(sha256(dir.read(rel)), sha256(golden("panel-guide.txt"))) << c.what;
    } else {
      EXPECT_EQ(dir.read(rel), c.content) << c.what;
    }
  }

  TempDir dir;  // something that cannot be read as a file
  fs::create_directories(dir / rel);
  DataStore store(dir.path());
  store.prepare(false);
  // The folder in the guide's place is neither removed nor a reason for prepare() to throw.
  EXPECT_TRUE(fs::is_directory(dir / rel));
}

TEST(Prepare, ManagedCopiesAreRefreshedOnlyWhileTheyCarryTheirMarker) {
  ShippedTexts shipped;
  struct Case {
    const char* what;
    std::optional<std::string> brief;   // agent-briefs/a.md before, none for absent
    std::optional<std::string> manual;  // TAVIX-README.md before
    bool rewritten;
  };
  // A copy is rewritten when it is absent, or when it is readable, still has its marker and
  // differs from the shipped text. C0 AF has the shape of a two-byte sequence, but it is an
  // overlong form of "/" (hex 2F) that UTF-8 forbids, so it tests more than a search for stray
  // bytes would.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, true},
      {"older managed copy", "<!-- iselva-brief a -->\nedition 1\n", "<!-- tavix-readme -->\nedition 1\n", true},
      {"identical", shipped.briefA, shipped.manual, false},
      {"marker removed by the user", "Brief A, my way.\n", "The manual, my way.\n", false},
      {"marker kept but not UTF-8", "<!-- iselva-brief a -->\n\xC0\xAF\n", "<!-- tavix-readme -->\n\xFF\n", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // In the absent case not even the agent-briefs folder exists, so seedBriefs() has to make it.
    if (c.brief) dir.write("agent-briefs/a.md", *c.brief);
    if (c.manual) dir.write("TAVIX-README.md", *c.manual);
    const auto briefBefore = FileStamp::ofPath(dir / "agent-briefs/a.md");
    const auto manualBefore = FileStamp::ofPath(dir / "TAVIX-README.md");
    const std::size_t logBefore = logText().size();

    DataStore store(dir.path());
    store.seedBriefs();
    store.seedManual();
    const std::string added = logText().substr(logBefore);
    if (c.rewritten) {
      EXPECT_EQ(dir.read("agent-briefs/a.md"), shipped.briefA) << c.what;
      EXPECT_EQ(dir.read("TAVIX-README.md"), shipped.manual) << c.what;
      EXPECT_EQ(count(added, "briefs: wrote a.md\n"), 1u) << c.what;
      EXPECT_EQ(count(added, "manual: wrote " + dir.path() + "/TAVIX-README.md\n"), 1u) << c.what;
    } else {
      // For the identical case the bytes alone could not show a needless rewrite; the stamp does.
      EXPECT_EQ(FileStamp::ofPath(dir / "agent-briefs/a.md"), briefBefore) << c.what;
      EXPECT_EQ(FileStamp::ofPath(dir / "TAVIX-README.md"), manualBefore) << c.what;
      // Safe to dereference, because the one case without texts is among the rewritten ones.
      EXPECT_EQ(dir.read("agent-briefs/a.md"), *c.brief) << c.what;
      EXPECT_EQ(dir.read("TAVIX-README.md"), *c.manual) << c.what;
      EXPECT_EQ(added.find("briefs: wrote a.md"), std::string::npos) << c.what;
      EXPECT_EQ(added.find("manual: wrote"), std::string::npos) << c.what;
    }
  }
}

TEST(Prepare, FailedWritesAreNotLoggedAsWritten) {
  ShippedTexts shipped;
  const std::size_t logBefore = logText().size();
  {
    TempDir dir;
    // With a plain file under this name no path below it can be created, so each brief fails to be
    // written.
    dir.write("agent-briefs", "a file where the folder should be");
    DataStore store(dir.path());
    store.seedBriefs();
  }
  {
    TempDir dir;
    // The root is never created, and seedManual() does not make it, so the write has no folder to
    // go to.
    DataStore store(dir / "gone");
    store.seedManual();
  }
  const std::string log = logText().substr(logBefore);
  EXPECT_EQ(log.find("briefs: wrote"), std::string::npos) << log;
  // The text searched for ends at the colon because the reason after it comes from the failure.
  EXPECT_EQ(count(log, "briefs: couldn't write a.md: "), 1u) << log;
  EXPECT_EQ(log.find("manual: wrote"), std::string::npos) << log;
  EXPECT_EQ(count(log, "manual: couldn't write TAVIX-README.md: "), 1u) << log;
}

TEST(Prepare, WithoutShippedTextsNothingIsCopied) {
  TempDir dir;
  ::setenv("TAVIX_WEB_ROOT", (dir / "no-web").c_str(), 1);
  DataStore store(dir.path());
  store.seedBriefs();
  store.seedManual();
  // With nothing to copy, even the empty folder is not made.
  EXPECT_FALSE(dir.exists("agent-briefs"));
  EXPECT_FALSE(dir.exists("TAVIX-README.md"));
}

TEST(ShippedTexts, EveryBriefAndTheManualBeginWithTheirMarkerAndAreCopied) {
  const std::string web = sourceDir() + "/web";
  ::setenv("TAVIX_WEB_ROOT", web.c_str(), 1);
  std::vector<std::string> briefs;
  for (const auto& entry : fs::directory_iterator(web + "/briefs")) {
    if (entry.path().extension() == ".md") briefs.push_back(entry.path().filename());
  }
  // Without this an empty folder would pass, as the loop below would check nothing.
  ASSERT_FALSE(briefs.empty());

  TempDir dir;
  DataStore store(dir.path());
  store.prepare(false);
  for (const auto& name : briefs) {
    const std::string text = readAll(web + "/briefs/" + name);
    // A copy without its marker counts as the user's own and is not refreshed again, so a brief
    // shipped without one would stay at its first edition in every data folder. Text that is not
    // UTF-8 would be stuck in the same way.
    EXPECT_TRUE(text.starts_with("<!-- iselva-brief")) << name;
    EXPECT_TRUE(Text::isUtf8(text)) << name;
    EXPECT_EQ(dir.read("agent-briefs/" + name), text) << name;
  }
  const std::string manual = readAll(web + "/manual/TAVIX-README.md");
  EXPECT_TRUE(manual.starts_with("<!-- tavix-readme"));
  EXPECT_TRUE(Text::isUtf8(manual));
  EXPECT_EQ(dir.read("TAVIX-README.md"), manual);
}

}  // namespace
}  // namespace tavix

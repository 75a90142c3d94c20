// The data store against files that a broken disk, a sync client or a
// careless assistant can leave: each gets its own status, the process stays
// up, and the other panels keep theirs.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/hud_crypto.h"
#include "core/json_text.h"
#include "core/settings.h"
#include "store/data_store.h"
#include "tests/temp_dir.h"
#include "tests/test_key.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::testKey;

std::string deepArrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

std::string deepObjects(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "{\"items\":";
  return out + "[]" + std::string(static_cast<std::size_t>(depth), '}');
}

std::string manyItems(int count) {
  json items = json::array();
  for (int i = 0; i < count; ++i) items.push_back({{"id", "t" + std::to_string(i)}, {"text", "item"}});
  return json{{"items", items}}.dump();
}

TEST(HostileDataFiles, EachGetsItsStatusAndTheOtherPanelsKeepTheirs) {
  constexpr const char* tooDeep = "could not read todos.json: nested deeper than 256 levels";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    std::string status;
  };
  auto file = [](std::string content, std::string rel = "todos/todos.json") {
    return [content, rel](const TempDir& dir) { dir.write(rel, content); };
  };
  const std::vector<Case> cases = {
      {"arrays 100000 deep", file(deepArrays(100000)), tooDeep},
      {"objects 60000 deep", file(deepObjects(60000)), tooDeep},
      {"one level past the limit", file(deepArrays(257)), tooDeep},
      {"at the limit", file(deepArrays(256)), "ok"},
      {"2 GiB sparse",
       [](const TempDir& dir) { ASSERT_EQ(::truncate(dir.write("todos/todos.json", "").c_str(), 2LL << 30), 0); },
       "could not read todos.json: too large (over 16 MiB)"},
      {"just over 16 MiB", file(std::string((16u << 20) + 1, ' ')), "could not read todos.json: too large (over 16 MiB)"},
      {"90000 items", file(manyItems(90000)), "ok"},
      {"invalid UTF-8", file("{\"items\":[{\"text\":\"\xff\xfe\"}]}"), "could not read todos.json"},
      {"a FIFO",
       [](const TempDir& dir) {
         std::filesystem::create_directories(dir / "todos");
         ASSERT_EQ(::mkfifo((dir / "todos/todos.json").c_str(), 0600), 0);
       },
       "could not read todos.json"},
      {"a link to itself",
       [](const TempDir& dir) {
         std::filesystem::create_directories(dir / "todos");
         ASSERT_EQ(::symlink("todos.json", (dir / "todos/todos.json").c_str()), 0);
       },
       "could not read todos.json"},
      {"a folder that cannot be listed",
       [](const TempDir& dir) { ASSERT_EQ(::symlink("todos", (dir / "todos").c_str()), 0); },  // ELOOP
       "could not read todos"},
      {"deep text inside an envelope", file(HudCrypto::seal(deepArrays(100000), testKey()), "todos/todos.json.enc"),
       "could not read todos.json.enc: nested deeper than 256 levels"},
      {"a deep envelope", file(deepObjects(100000), "todos/todos.json.enc"),
       "could not read todos.json.enc: nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("suppliers/suppliers.json", R"({"suppliers":[{"id":"s1"}]})");
    c.make(dir);
    DataStore store(dir.path());
    store.setKey(testKey());
    store.refresh(true);
    EXPECT_EQ(store.status()["todos"], c.status);
    EXPECT_EQ(store.status()["suppliers"], "ok");
    const json snapshot = store.snapshot();
    EXPECT_EQ(snapshot["suppliers"]["suppliers"][0]["id"], "s1");
    EXPECT_EQ(snapshot["status"]["todos"], c.status);
    // The snapshot the page receives can always be written out.
    EXPECT_FALSE(snapshot.dump(-1, ' ', false, json::error_handler_t::replace).empty());
    if (c.status != "ok") {
      EXPECT_TRUE(snapshot["todos"].is_null());
      // An edit refuses with a sentence rather than write over what it could not read.
      EXPECT_TRUE(store.mutate("todos", [](json&) { return std::nullopt; }).has_value());
    }
  }
}

// An edit that would take a file past what the reader takes is refused with
// a sentence and writes nothing: every item would vanish from view otherwise.
TEST(HostileDataFiles, AnEditNeverWritesAFileTheReaderRefuses) {
  const std::string nearlyFull(JsonText::maxFileBytes - 1000, 'n');
  const std::string fourKiB(4096, 'x');
  struct Case {
    const char* what;
    const char* file;
    std::function<Refusal(DataStore&)> edit;
  };
  const Case cases[] = {
      {"adding a to-do", "todos/todos.json",
       [&](DataStore& s) { return s.addTodo(fourKiB, "", "", false, "", ""); }},
      {"saving a board", "projects/projects.json",
       [&](DataStore& s) {
         return s.saveProjectsBoard("projects", json::array({{{"id", "p"}, {"title", nearlyFull + fourKiB}}}), true).error;
       }},
  };
  // One folder for all: a refused edit leaves it as it was.
  TempDir dir;
  dir.write("todos/todos.json", json{{"items", {{{"id", "t1"}, {"text", "keep"}, {"notes", nearlyFull}}}}}.dump(2));
  dir.write("projects/projects.json", R"({"projects":[]})");
  DataStore store(dir.path());
  for (const auto& c : cases) {
    const std::string before = dir.read(c.file);
    const Refusal refusal = c.edit(store);
    ASSERT_TRUE(refusal) << c.what;
    EXPECT_NE(refusal->find("too large"), std::string::npos) << *refusal;
    EXPECT_EQ(dir.read(c.file), before) << c.what;
  }
  store.refresh(true);
  EXPECT_EQ(store.status()["todos"], "ok");
  EXPECT_EQ(store.status()["projects"], "ok");
}

// A data file that is a link to a file outside the folder (a user's own
// arrangement) stays a link: an edit writes the file it leads to.
TEST(HostileDataFiles, AnEditKeepsALinkALink) {
  TempDir dir;
  dir.write("elsewhere/todos.json", R"({"items":[]})");
  std::filesystem::create_directories(dir / "data/todos");
  ASSERT_EQ(::symlink((dir / "elsewhere/todos.json").c_str(), (dir / "data/todos/todos.json").c_str()), 0);
  DataStore store(dir / "data");
  EXPECT_EQ(store.addTodo("Through the link", "", "", false, "", ""), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "data/todos/todos.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(dir.read("elsewhere/todos.json").find("Through the link"), std::string::npos);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "elsewhere")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"todos.json"}) << "no temporary file left beside the target";
  store.refresh(true);
  EXPECT_EQ(store.cache()["todos"]["items"][0]["text"], "Through the link");

  // The target's folder cannot be written: the edit is refused and nothing changes.
  const std::string locked = dir / "locked";
  std::filesystem::create_directories(locked);
  if (::mount("tavix-test", locked.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{locked};
  dir.write("locked/todos.json", R"({"items":[]})");
  ASSERT_EQ(::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  std::filesystem::remove(dir / "data/todos/todos.json");
  ASSERT_EQ(::symlink((locked + "/todos.json").c_str(), (dir / "data/todos/todos.json").c_str()), 0);
  EXPECT_EQ(store.addTodo("Nowhere to go", "", "", false, "", ""), "Couldn't save the new to-do.");
  ASSERT_EQ(::lstat((dir / "data/todos/todos.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("locked/todos.json"), R"({"items":[]})");
}

// Forgetting the password forgets what it opened: the page gets the files
// as locked, not the decrypted content it saw before.
TEST(HostileDataFiles, ForgettingThePasswordDropsTheDecryptedContent) {
  TempDir dir;
  dir.write("todos/todos.json.enc", HudCrypto::seal(R"({"items":[{"id":"t1","text":"private"}]})", testKey()));
  dir.write("suppliers/suppliers.json", R"({"suppliers":[]})");
  DataStore store(dir.path());
  store.setKey(testKey());
  store.refresh(true);
  ASSERT_EQ(store.snapshot()["todos"]["items"][0]["text"], "private");

  store.setKey(std::nullopt);
  EXPECT_TRUE(store.snapshot()["todos"].is_null()) << "gone at once, before any refresh";
  store.refresh(false);
  const json snapshot = store.snapshot();
  EXPECT_TRUE(snapshot["todos"].is_null());
  EXPECT_EQ(snapshot["status"]["todos"], "locked: enter the HUD password in Settings");
  EXPECT_EQ(snapshot["locked"], true);
  EXPECT_EQ(snapshot["suppliers"], json({{"suppliers", json::array()}})) << "plain files stay";
  EXPECT_EQ(snapshot.dump().find("private"), std::string::npos);
}

}  // namespace
}  // namespace tavix

#include "store/storage_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

// What a sync client leaves for a file it has not fetched: a size, no blocks.
void makeOnlineOnly(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  const std::string cmd = "truncate -s 4096 '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(StorageCheck, ReportsDataFilesOfTheFolderAndItsFirstLevelOnly) {
  TempDir t;
  makeOnlineOnly(t / "data/todos/todos.json");
  makeOnlineOnly(t / "data/secrets.json.enc");
  makeOnlineOnly(t / "data/brief/dideruvod.md.enc");
  t.write("data/suppliers/suppliers.json", "{\"on\": \"disk\"}");
  t.write("data/empty.json", "");
  makeOnlineOnly(t / "data/notes/notes.md");  // not a data file
  makeOnlineOnly(t / "data/deep/er/x.json");  // two levels down
  makeOnlineOnly(t / "data/.hidden.json");    // hidden file
  makeOnlineOnly(t / "data/.cache/c.json");   // hidden folder
  makeOnlineOnly(t / "elsewhere/linked.json");
  fs::create_symlink(t / "elsewhere/linked.json", t / "data/link.json");  // a link is not read through
  fs::create_symlink(t / "elsewhere", t / "data/linked-folder");          // nor a linked folder

  EXPECT_THAT(StorageCheck::onlineOnly(t / "data"),
              UnorderedElementsAre("todos/todos.json", "secrets.json.enc", "brief/dideruvod.md.enc"));
  EXPECT_THAT(StorageCheck::onlineOnly(t / "data/"),
              UnorderedElementsAre("todos/todos.json", "secrets.json.enc", "brief/dideruvod.md.enc"));
}

TEST(StorageCheck, NothingOnlineOnlyOrNoFolderGivesNothing) {
  TempDir t;
  t.write("data/todos/todos.json", "{}");
  EXPECT_TRUE(StorageCheck::onlineOnly(t / "data").empty());
  EXPECT_TRUE(StorageCheck::onlineOnly(t / "missing").empty());
}

// A folder whose name comes again inside its own paths keeps those parts.
TEST(StorageCheck, RelativePathsStripTheFolderOnce) {
  TempDir t;
  makeOnlineOnly(t / "data/data/data.json");
  const auto cwd = fs::current_path();
  fs::current_path(t.path());
  const auto found = StorageCheck::onlineOnly("data");
  fs::current_path(cwd);
  EXPECT_THAT(found, UnorderedElementsAre("data/data.json"));
}

}  // namespace
}  // namespace tavix

/*
 * Runs the tidying on temporary folders with set modification times and compares the names left
 * behind. It also covers a rename that can't succeed and a folder that doesn't exist.
 */
#include "store/brief_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/log.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

// A set makes the comparison independent of directory order.
std::set<std::string> listing(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename());
  return names;
}

TEST(BriefFilesTidy, KeepsTheNewestCopyUnderItsCanonicalName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, long long>> files;
    std::set<std::string> after;
    std::string survivorContent;  // content of the survivor of "dideruvod"
  };
  const std::vector<Case> cases = {
      {"newest sync copy renamed", {{"dideruvod.md", 1}, {"dideruvod (2).md", 2}}, {"dideruvod.md"},
       "dideruvod (2).md"},
      {"canonical newest stays", {{"dideruvod.md", 3}, {"dideruvod (2).md", 2}}, {"dideruvod.md"}, "dideruvod.md"},
      {"encrypted newer wins", {{"dideruvod.md", 1}, {"dideruvod (3).md.enc", 2}}, {"dideruvod.md.enc"},
       "dideruvod (3).md.enc"},
      {"plain newer wins", {{"dideruvod.md.enc", 1}, {"dideruvod.md", 2}}, {"dideruvod.md"}, "dideruvod.md"},
      {"email tidied too, others left",
       {{"email (1).md", 5}, {"email.md", 1}, {"notes.md", 1}, {"brief-request.json", 1}},
       {"email.md", "notes.md", "brief-request.json"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Each file holds its own name, so the survivor's content tells which copy it came from. With
    // "dideruvod.md" at 1 and "dideruvod (2).md" at 2, the file left as "dideruvod.md" must read
    // "dideruvod (2).md".
    for (const auto& [name, mtime] : c.files) testing::setMtime(dir.write(name, name), mtime);
    BriefFiles::tidy(dir.path());
    EXPECT_EQ(listing(dir), c.after) << c.what;
    if (!c.survivorContent.empty()) {
      const std::string survivor = c.after.count("dideruvod.md") ? "dideruvod.md" : "dideruvod.md.enc";
      EXPECT_EQ(dir.read(survivor), c.survivorContent) << c.what;
    }
  }
}

TEST(BriefFilesTidy, LogsAFailedRenameAsAFailure) {
  TempDir dir;
  dir.write("dideruvod (2).md", "x");
  // A folder in the way of the canonical name makes the rename fail.
  std::filesystem::create_directories(dir / "dideruvod.md/inner");
  // The folder must be the older entry. As the newest it would be kept, already under its
  // canonical name, and no rename would be tried.
  testing::setMtime(dir / "dideruvod.md", 1);
  const testing::LogTail log;
  BriefFiles::tidy(dir.path());
  const auto lines = log.lines("brief: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("brief: could not rename dideruvod (2).md → dideruvod.md")) << lines[0];
  // The newest copy must outlive the failed rename.
  EXPECT_TRUE(dir.exists("dideruvod (2).md"));
}

// The folder can't be opened, so tidying returns at once.
TEST(BriefFilesTidy, MissingFolderIsQuiet) { BriefFiles::tidy("/nonexistent/brief"); }

}  // namespace
}  // namespace tavix

// Release archives unpacked with libarchive, good and hostile ones made at
// test time with tar.

#include "platform/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs a shell line in dir; the archive it makes is dir/a.tar.
std::string make(const TempDir& dir, const std::string& line) {
  const std::string cmd = "cd '" + dir.path() + "' && " + line + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << line;
  return dir / "a.tar";
}

TEST(Archive, UnpacksFilesFoldersAndInsideLinksWithoutWideWriteAccess) {
  TempDir src, out;
  src.write("copy/tavix", "#!/bin/sh\n");
  src.write("copy/web/index.html", "<p>hi</p>");
  const std::string archive =
      make(src, "chmod 0777 copy/tavix && ln -s web/index.html copy/start.html && tar -czf a.tar -C copy .");
  ASSERT_EQ(Archive::unpack(archive, out.path()), std::nullopt);
  EXPECT_EQ(out.read("web/index.html"), "<p>hi</p>");
  EXPECT_EQ(fs::read_symlink(out / "start.html"), "web/index.html");
  EXPECT_EQ(fs::status(out / "tavix").permissions(), fs::perms(0755));
}

TEST(Archive, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"absolute name", "mkdir -p d && echo x > d/f && tar -cPf a.tar \"$PWD/d/f\""},
      {"dot-dot name", "mkdir -p d/e && echo x > d/f && cd d/e && tar -cPf ../../a.tar ../f"},
      {"link to an absolute place", "ln -s /etc/passwd l && tar -cf a.tar l"},
      {"link upwards", "ln -s ../../outside l && tar -cf a.tar l"},
      {"not an archive", "echo 'plain words' > a.tar"},
  };
  for (const auto& c : cases) {
    TempDir src, root;
    const std::string into = root / "into";
    fs::create_directories(into);
    const std::string archive = make(src, c.line);
    EXPECT_NE(Archive::unpack(archive, into), std::nullopt) << c.what;
    EXPECT_TRUE(fs::is_empty(root.path() + "/into")) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), {}), 1) << c.what;
  }
}

TEST(Archive, RefusesWhatUnpacksPastItsLimitsAndTakesWhatFits) {
  struct Case {
    const char* what;
    std::string line;
    Archive::Limits refused, taken;
  };
  const Case cases[] = {
      {"more entries than allowed", "mkdir d && touch d/a d/b d/c && tar -cf a.tar -C d .", {3, 1 << 20}, {4, 1 << 20}},
      {"a small gzip of many zeros", "head -c 300000 /dev/zero > z && tar -czf a.tar z", {10, 299999}, {10, 300000}},
      {"a sparse file whose holes pass the limit", "truncate -s 5M s && tar -cSf a.tar s", {10, 1 << 20},
       {10, 5 << 20}},
  };
  for (const auto& c : cases) {
    TempDir src, refused, taken;
    const std::string archive = make(src, c.line);
    const auto why = Archive::unpack(archive, refused.path(), c.refused);
    ASSERT_NE(why, std::nullopt) << c.what;
    EXPECT_THAT(*why, ::testing::HasSubstr("more than")) << c.what;
    EXPECT_EQ(Archive::unpack(archive, taken.path(), c.taken), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace tavix

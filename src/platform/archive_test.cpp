// Release archives unpacked with libarchive, good and hostile ones made at
// test time with tar.

#include "platform/archive.h"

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

}  // namespace
}  // namespace tavix

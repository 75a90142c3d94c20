/*
 * Tests the search for the web folder in three steps: the candidate list from given inputs, the
 * choice among real folders and links in a temporary directory, and the two joined through the
 * environment variable. The first two pass everything as arguments, so they depend neither on
 * where the test program lies nor on its environment.
 */
#include "platform/web_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;
using Places = std::vector<std::string>;

// No folder is created here, because the list is made without looking at the disk; the temporary
// directory only supplies a prefix.
TEST(WebRoot, BesideTheProgramThenFromItsInstallPrefixThenTheConfiguredOne) {
  TempDir dir;
  const std::string fromProgram = "../share/tavix/web", configured = "/usr/local/share/tavix/web";
  EXPECT_EQ(WebRoot::places("/elsewhere/web", dir / "bin", fromProgram, configured), Places{"/elsewhere/web"});
  // An empty override counts as unset, and "bin/../share" is already folded in the expected path.
  EXPECT_EQ(WebRoot::places("", dir / "bin", fromProgram, configured),
            (Places{dir / "bin/web", dir / "share/tavix/web", configured}));
  // From /usr/local/bin the relative folder is the configured one, so three candidates shrink to
  // two.
  EXPECT_EQ(WebRoot::places(nullptr, "/usr/local/bin", fromProgram, configured),
            (Places{"/usr/local/bin/web", configured}));
  // Without a program directory both places derived from it are left out.
  EXPECT_EQ(WebRoot::places(nullptr, "", fromProgram, configured), Places{configured});
}

TEST(WebRoot, TheFirstPlaceThatHoldsThePageIsChosen) {
  TempDir dir;
  dir.write("prefix/bin/tavix", "");
  dir.write("prefix/share/tavix/web/index.html", "");
  dir.write("build/web/index.html", "");
  dir.write("empty/web/.keep", "");
  dir.write("file/web", "not a folder");
  dir.write("outside/index.html", "");
  dir.write("linked-out/web/.keep", "");
  // The target is a regular file, so only the check on real paths can reject this folder.
  std::filesystem::create_symlink(dir / "outside/index.html", dir / "linked-out/web/index.html");
  dir.write("linked-in/web/page.html", "");
  // A relative target is resolved from the link's own folder, so this one stays within
  // linked-in/web.
  std::filesystem::create_symlink("page.html", dir / "linked-in/web/index.html");
  const struct {
    const char* what;
    Places places;
    std::optional<std::string> chosen;
  } cases[] = {
      {"beside the program", {dir / "build/web", dir / "prefix/share/tavix/web"}, dir / "build/web"},
      {"installed under a prefix", {dir / "prefix/bin/web", dir / "prefix/share/tavix/web"}, dir / "prefix/share/tavix/web"},
      {"a file named web is passed over", {dir / "file/web", dir / "build/web"}, dir / "build/web"},
      {"a folder without the page is passed over", {dir / "empty/web", dir / "build/web"}, dir / "build/web"},
      {"a page that leads out of its folder is passed over", {dir / "linked-out/web", dir / "build/web"},
       dir / "build/web"},
      {"a link that stays inside serves", {dir / "linked-in/web"}, dir / "linked-in/web"},
      {"nowhere", {dir / "missing", dir / "file/web", dir / "empty/web", dir / "linked-out/web"}, std::nullopt},
  };
  // The result is compared with the place as listed, so choose() must not return a resolved path.
  for (const auto& c : cases) EXPECT_EQ(WebRoot::choose(c.places), c.chosen) << c.what;

  // Why a place was passed over, as the window and the log say it.
  using WebRoot::Page;
  const std::pair<std::string, Page> pages[] = {
      {dir / "build/web", Page::held},         {dir / "linked-in/web", Page::held},
      {dir / "linked-out/web", Page::leadsOut}, {dir / "empty/web", Page::missing},
      {dir / "file/web", Page::missing},        {dir / "missing", Page::missing},
  };
  // A missing folder, a plain file in its place and a folder without index.html all give the same
  // answer, since stat fails for each.
  for (const auto& [place, page] : pages) EXPECT_EQ(WebRoot::pageIn(place), page) << place;
}

// The variable belongs to the whole process, so it is unset at the end to keep it from later
// tests.
TEST(WebRoot, TheEnvironmentNamesTheOnlyPlace) {
  TempDir dir;
  dir.write("web/index.html", "");
  ::setenv("TAVIX_WEB_ROOT", (dir / "web").c_str(), 1);
  EXPECT_EQ(WebRoot::places(), Places{dir / "web"});
  EXPECT_EQ(WebRoot::path(), dir / "web");
  ::setenv("TAVIX_WEB_ROOT", (dir / "missing").c_str(), 1);
  // An override without a page gives none; the usual places are not tried instead.
  EXPECT_EQ(WebRoot::path(), std::nullopt);
  ::unsetenv("TAVIX_WEB_ROOT");
}

}  // namespace
}  // namespace tavix

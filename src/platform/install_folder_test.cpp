// Install folders and their manifests, on real folders that hold the
// user's own files beside a copy of the program.

#include "platform/install_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;

// Every file under folder with its bytes; links as "-> target".
std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = e.path().lexically_relative(folder).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string((std::istreambuf_iterator<char>(in)), {});
    }
  }
  return out;
}

// A copy of the program with its manifest, at dir/rel.
std::string makeInstall(const TempDir& dir, const std::string& rel, const std::string& version) {
  dir.write(rel + "/tavix", "#!/bin/sh\n" + version);
  dir.write(rel + "/web/index.html", "<p>" + version + "</p>");
  dir.write(rel + "/web/js/app.js", "// " + version);
  dir.write(rel + "/version", version);
  InstallFolder::writeManifest(dir / rel);
  return dir / rel;
}

TEST(InstallFolder, ManifestListsEveryPathAndRefusesUnsafeLines) {
  TempDir dir;
  const std::string copy = makeInstall(dir, "Tavix", "1");
  fs::create_symlink("web/index.html", copy + "/start.html");
  InstallFolder::writeManifest(copy);
  EXPECT_EQ(dir.read("Tavix/manifest"),
            "manifest\nstart.html\ntavix\nversion\nweb/\nweb/index.html\nweb/js/\nweb/js/app.js\n");
  EXPECT_THAT(*InstallFolder::parseManifest("tavix\nweb/\nweb/a b.js"), ElementsAre("tavix", "web/", "web/a b.js"));
  for (const char* bad : {"/etc/passwd", "../x", "web/../../x", "./tavix", "web//x", "a\n\nb", "a\\b", "/"}) {
    EXPECT_EQ(InstallFolder::parseManifest(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(InstallFolder::parseManifest(std::string("a\0b", 3)), std::nullopt);
}

TEST(InstallFolder, OnlyAFolderHoldingNothingButItsListIsAnInstall) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&, const std::string&)> change;
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {"the copy as made", [](const TempDir&, const std::string&) {}, std::nullopt},
      {"a user's file beside it",
       [](const TempDir& d, const std::string&) { d.write("Tavix/thesis-final.docx", "mine"); },
       "it also holds “thesis-final.docx”, which isn't part of Tavix"},
      {"a user's folder beside it", [](const TempDir& d, const std::string&) { d.write("Tavix/Photos/a.jpg", "x"); },
       "it also holds “Photos/”, which isn't part of Tavix"},
      {"a file added inside a listed folder",
       [](const TempDir& d, const std::string&) { d.write("Tavix/web/notes.txt", "x"); },
       "it also holds “web/notes.txt”, which isn't part of Tavix"},
      {"no manifest", [](const TempDir&, const std::string& c) { fs::remove(c + "/manifest"); },
       "it has no list of Tavix's files"},
      {"a manifest that is a link",
       [](const TempDir& d, const std::string& c) {
         fs::rename(c + "/manifest", d / "elsewhere");
         fs::create_symlink(d / "elsewhere", c + "/manifest");
       },
       "it has no list of Tavix's files"},
      {"a manifest with an unsafe line",
       [](const TempDir& d, const std::string&) { d.write("Tavix/manifest", "tavix\n../Documents/\n"); },
       "it has no list of Tavix's files"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string copy = makeInstall(dir, "Tavix", "1");
    c.change(dir, copy);
    EXPECT_EQ(InstallFolder::whyNotAnInstall(copy, "Tavix"), c.why) << c.what;
  }
}

TEST(InstallFolder, ReplacesOnlyAnInstallAndRemovesOnlyWhatItListed) {
  TempDir dir;
  const std::string target = makeInstall(dir, "Tavix", "1");
  const std::string fresh = makeInstall(dir, ".fresh", "2");
  const auto before = tree(fresh);

  // A user's file in the target: nothing moves.
  dir.write("Tavix/thesis-final.docx", "mine");
  const auto withUserFile = tree(target);
  InstallFolder::Replaced old;
  EXPECT_EQ(InstallFolder::replace(fresh, target, "Tavix", &old),
            "it also holds “thesis-final.docx”, which isn't part of Tavix");
  EXPECT_EQ(tree(target), withUserFile);
  EXPECT_EQ(tree(fresh), before);

  // An install: exchanged in one step, then the old copy's listed paths
  // go; a file that reached the old copy after the check comes back.
  fs::remove(target + "/thesis-final.docx");
  ASSERT_EQ(InstallFolder::replace(fresh, target, "Tavix", &old), std::nullopt);
  EXPECT_EQ(old.previous, fresh);
  EXPECT_EQ(tree(target), before);
  dir.write(".fresh/web/late.txt", "arrived late");
  InstallFolder::clearOut(old.previous, old.listed, target);
  EXPECT_FALSE(fs::exists(fresh));
  auto expected = before;
  expected["web/late.txt"] = "arrived late";
  EXPECT_EQ(tree(target), expected);

  // No target: the copy is put there.
  const std::string second = makeInstall(dir, ".second", "3");
  ASSERT_EQ(InstallFolder::replace(second, dir / "Other", "Tavix", &old), std::nullopt);
  EXPECT_TRUE(old.previous.empty());
  EXPECT_EQ(dir.read("Other/version"), "3");
}

}  // namespace
}  // namespace tavix

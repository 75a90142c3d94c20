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
  // Folders get an entry too, with a trailing “/” and no text, so comparing two trees also catches
  // a folder left behind or gone missing.
  std::map<std::string, std::string> out;
  // A folder that doesn't exist gives the same empty map as an empty one, so a test that cares
  // which it is has to ask separately.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = e.path().lexically_relative(folder).string();
    // Links are tested first because is_directory() and the stream would both follow them: a link
    // to a folder would otherwise be recorded as a folder.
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
  // The version goes into each file's text, so two copies made with different versions differ in
  // every one of these files.
  dir.write(rel + "/tavix", "#!/bin/sh\n" + version);
  dir.write(rel + "/web/index.html", "<p>" + version + "</p>");
  dir.write(rel + "/web/js/app.js", "// " + version);
  dir.write(rel + "/version", version);
  // Written last, since the manifest records the folder as it stands at that moment. For these
  // files it has seven lines: four files, “web/”, “web/js/” and itself.
  InstallFolder::writeManifest(dir / rel);
  return dir / rel;
}

TEST(InstallFolder, ManifestListsEveryPathAndRefusesUnsafeLines) {
  TempDir dir;
  const std::string copy = makeInstall(dir, "Tavix", "1");
  // The link is added after makeInstall() wrote its manifest, so the manifest has to be written
  // again to take it in. It is then listed by its own name, like a file.
  fs::create_symlink("web/index.html", copy + "/start.html");
  InstallFolder::writeManifest(copy);
  EXPECT_EQ(dir.read("Tavix/manifest"),
            "manifest\nstart.html\ntavix\nversion\nweb/\nweb/index.html\nweb/js/\nweb/js/app.js\n");
  // The last line needs no newline at its end, and a space within a name is allowed.
  EXPECT_THAT(*InstallFolder::parseManifest("tavix\nweb/\nweb/a b.js"), ElementsAre("tavix", "web/", "web/a b.js"));
  // Each text is paired with the whole complaint expected. The NUL case gives its length, 3,
  // because a plain literal would end at the NUL. In the last case the quote stops after 60
  // characters (“a?b/” and 56 of the 70 x's), yet the “..” beyond the cut must still be found.
  const std::pair<std::string, std::string> bad[] = {
      {"tavix\n/etc/passwd", "line 2, “/etc/passwd”, starts with “/”"},
      {"../x", "line 1, “../x”, has a “..” part"},
      {"web/../../x/", "line 1, “web/../../x/”, has a “..” part"},
      {"./tavix", "line 1, “./tavix”, has a “.” part"},
      {"web//x", "line 1, “web//x”, has an empty part"},
      {"a\n\nb", "line 2 is empty"},
      {"a\\b", "line 1, “a\\b”, holds a backslash"},
      {"/", "line 1, “/”, starts with “/”"},
      {std::string("a\0b", 3), "line 1, “a?b”, holds a NUL byte"},
      // Shown bounded, with its control characters made harmless.
      {"a\tb/" + std::string(70, 'x') + "/..", "line 1, “a?b/" + std::string(56, 'x') + "…”, has a “..” part"},
  };
  for (const auto& [text, why] : bad) {
    // Declared anew for each text, so a complaint left from the case before can't make this one
    // pass.
    std::string said;
    EXPECT_EQ(InstallFolder::parseManifest(text, &said), std::nullopt) << text;
    EXPECT_EQ(said, why) << text;
  }
}

TEST(InstallFolder, OnlyAFolderHoldingNothingButItsListIsAnInstall) {
  // Each case changes a good copy and gives the answer expected from both checks, where no value
  // means it is an install. A case that leaves out the last field expects the same answer from
  // both; the last four set it, because paths that are listed but absent matter only to the exact
  // check.
  struct Case {
    const char* what;
    std::function<void(const TempDir&, const std::string&)> change;
    std::optional<std::string> why;
    // For a copy just unpacked, which must hold what its manifest names too.
    std::optional<std::string> whyNotExactly = why;
  };
  // Adds lines to the copy's manifest.
  auto naming = [](const char* lines) {
    // Appending works because the manifest already ends in a newline, so the first added name
    // starts a line of its own.
    return [lines](const TempDir& d, const std::string&) { d.write("Tavix/manifest", d.read("Tavix/manifest") + lines); };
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
         // The list stays readable through the link and its text is unchanged, so the refusal can
         // only come from its being a link. It is moved outside the copy so that it doesn't count
         // as an extra file there.
         fs::rename(c + "/manifest", d / "elsewhere");
         fs::create_symlink(d / "elsewhere", c + "/manifest");
       },
       "its list of Tavix's files is a link"},
      {"a manifest that is a folder",
       [](const TempDir& d, const std::string& c) {
         fs::remove(c + "/manifest");
         d.write("Tavix/manifest/x", "");
       },
       "its list of Tavix's files isn't a regular file"},
      {"a manifest with an unsafe line",
       [](const TempDir& d, const std::string&) { d.write("Tavix/manifest", "tavix\n../Documents/\n"); },
       "in its list of Tavix's files, line 2, “../Documents/”, has a “..” part"},
      {"a manifest naming files it doesn't hold", naming("notes.txt\nPhotos/\nPhotos/beach.jpg\n"), std::nullopt,
       "its list of Tavix's files names “notes.txt”, which it doesn't hold"},
      {"a manifest naming as a folder what is a file", naming("version/\n"), std::nullopt,
       "its list of Tavix's files names “version/”, which it doesn't hold"},
      {"a manifest naming as a file what is a folder", naming("web\n"), std::nullopt,
       "its list of Tavix's files names “web”, which it doesn't hold"},
      {"a manifest naming a path through a link",
       [&](const TempDir& d, const std::string& c) {
         // The link itself is listed, or it would be refused as something extra. “site/index.html”
         // can be opened through it, but must still count as not held, because the file really
         // lies under “web/”.
         fs::create_symlink("web", c + "/site");
         naming("site\nsite/index.html\n")(d, c);
       },
       std::nullopt, "its list of Tavix's files names “site/index.html”, which it doesn't hold"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string copy = makeInstall(dir, "Tavix", "1");
    // The change comes after the manifest was written, so the manifest describes the copy as it
    // was before, unless the case edits it.
    c.change(dir, copy);
    EXPECT_EQ(InstallFolder::whyNotAnInstall(copy, "Tavix"), c.why) << c.what;
    EXPECT_EQ(InstallFolder::whyNotExactlyAnInstall(copy, "Tavix"), c.whyNotExactly) << c.what;
  }
}

TEST(InstallFolder, ReplacesOnlyAnInstallAndRemovesOnlyWhatItListed) {
  TempDir dir;
  const std::string target = makeInstall(dir, "Tavix", "1");
  const std::string fresh = makeInstall(dir, ".fresh", "2");
  // Serves twice: to show that the refused replace left the fresh copy alone, and later as what
  // the target must hold after the exchange.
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
  // Asserted rather than expected, since the steps below rely on the exchange having happened and
  // on what it put in `old`.
  ASSERT_EQ(InstallFolder::replace(fresh, target, "Tavix", &old), std::nullopt);
  // The two folders trade places, so the path that held version 2 now holds version 1.
  EXPECT_EQ(old.previous, fresh);
  EXPECT_EQ(tree(target), before);
  // This therefore lands in the old copy, in a folder its manifest lists, under a name it doesn't
  // list.
  dir.write(".fresh/web/late.txt", "arrived late");
  EXPECT_EQ(InstallFolder::clearOut(old.previous, old.listed, target), std::nullopt);
  EXPECT_FALSE(fs::exists(fresh));
  auto expected = before;
  // The late file joins the new copy's own “web/”, and nothing else in the new copy may change.
  expected["web/late.txt"] = "arrived late";
  EXPECT_EQ(tree(target), expected);

  // No target: the copy is put there.
  const std::string second = makeInstall(dir, ".second", "3");
  ASSERT_EQ(InstallFolder::replace(second, dir / "Other", "Tavix", &old), std::nullopt);
  // `old` still held the path from the exchange above, so this also shows that replace() clears it
  // when there was no earlier copy.
  EXPECT_TRUE(old.previous.empty());
  EXPECT_EQ(dir.read("Other/version"), "3");
}

TEST(InstallFolder, WhatCantGoBackFromAnOldCopyStaysThereAndIsSaid) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> home;  // what is in the way there
    std::map<std::string, std::string> late;  // what reached the old copy after the check
    std::string says;                         // with OLD and HOME for the folders
  };
  // The first two cases fix the full sentence, with the system's reason in it. The third checks
  // only the count at the end, so it doesn't depend on which of the two files is named first.
  const Case cases[] = {
      {"a file where a folder goes", {{"web", "a file"}}, {{"web/late.txt", "arrived late"}},
       "“web/late.txt” couldn't be moved back into “HOME” (Not a directory): it is still in “OLD”"},
      {"a name already taken", {{"notes.txt", "the user's"}}, {{"notes.txt", "the late one"}},
       "“notes.txt” couldn't be moved back into “HOME” (File exists): it is still in “OLD”"},
      {"both", {{"web", "a file"}, {"notes.txt", "the user's"}},
       {{"web/late.txt", "arrived late"}, {"notes.txt", "the late one"}}, "and 1 more couldn't"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string old = makeInstall(dir, ".old", "1");
    // Read before the late files are written, as replace() would have had it, so none of them is
    // on the list.
    const auto listed = *InstallFolder::manifestOf(old);
    const std::string home = dir / "Tavix";
    for (const auto& [rel, text] : c.home) dir.write("Tavix/" + rel, text);
    for (const auto& [rel, text] : c.late) dir.write(".old/" + rel, text);
    const auto said = InstallFolder::clearOut(old, listed, home);
    ASSERT_TRUE(said.has_value()) << c.what;
    std::string says = c.says;
    // The folders' paths are known only at run time, so they are put in for the placeholders here.
    // The third case has neither word and stays as it is.
    for (auto [name, path] : {std::pair{"OLD", old}, std::pair{"HOME", home}}) {
      if (auto at = says.find(name); at != std::string::npos) says.replace(at, std::string(name).size(), path);
    }
    EXPECT_THAT(*said, ::testing::HasSubstr(says)) << c.what;
    // The old copy's own files went; the late ones and what was in the way stay as they were.
    auto left = c.late;
    // tree() also reports the folder around a late file. “web/” is listed but can't go while it
    // isn't empty, whereas “web/js/” must be gone; with only “notes.txt” left, “web/” goes as
    // well.
    if (left.count("web/late.txt")) left["web/"] = "";
    EXPECT_EQ(tree(old), left) << c.what;
    // What was in the way must keep its bytes, and no stray folder may appear beside it.
    EXPECT_EQ(tree(home), c.home) << c.what;
  }
}

}  // namespace
}  // namespace tavix

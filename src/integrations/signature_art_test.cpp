// The signature image in a real folder, with pictures made at test time and
// the real image loaders.

#include "integrations/signature_art.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "core/base64.h"
#include "platform/xdg_paths.h"
#include "tests/image_fixtures.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::LogTail;
using testing::readPicture;
using testing::TempDir;

// Every file of a folder with its bytes.
std::map<std::string, std::string> contents(const TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) out[e.path().filename()] = dir.read(e.path().filename());
  return out;
}

TEST(SignatureArt, ChoosesTheNewestCandidateAndTheStandardNameOnTies) {
  struct File {
    const char* name;
    long long mtime;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"empty folder", {}, std::nullopt},
      {"newer logo beats the installed png",
       {{"signature.png", 100}, {"Signature-Logo.JPG", 200}}, "Signature-Logo.JPG"},
      {"installed png newer", {{"signature.png", 300}, {"Signature-Logo.JPG", 200}}, "signature.png"},
      {"tie: signature.png first", {{"signature.jpg", 100}, {"signature.png", 100}}, "signature.png"},
      {"tie: jpg before jpeg", {{"signature.jpeg", 100}, {"signature.jpg", 100}}, "signature.jpg"},
      {"tie: a standard name before others", {{"signature-b.png", 100}, {"signature.jpeg", 100}}, "signature.jpeg"},
      {"hidden never", {{".signature.png", 900}}, std::nullopt},
      {"signatures.png is a candidate", {{"signatures.png", 100}}, "signatures.png"},
      {"other kinds and names are not",
       {{"signature.gif", 900}, {"my-signature.png", 900}, {"signature.png.txt", 900}}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) testing::setMtime(dir.write(f.name, "x"), f.mtime);
    const auto chosen = SignatureArt::chosenImagePath(dir.path());
    EXPECT_EQ(chosen, c.chosen ? std::optional(dir / *c.chosen) : std::nullopt) << c.what;
    EXPECT_EQ(SignatureArt::exists(dir.path()), c.chosen.has_value()) << c.what;
  }
  EXPECT_FALSE(SignatureArt::chosenImagePath("/nonexistent/folder"));
}

TEST(SignatureArt, UploadIsInstalledUprightScaledAndNamed) {
  struct Case {
    const char* source;
    std::string bytes;
    int width, height;
  };
  const Case cases[] = {
      {"portrait.jpg", testing::sidewaysJpeg(80, 40), 40, 80},
      {"wide.png", testing::pngImage(6000, 300), 4096, 205},
  };
  for (const auto& c : cases) {
    TempDir dir, data;
    data.write("signature.jpg", "old jpeg");
    data.write("signature-logo.png", "kept");
    LogTail log;
    ASSERT_TRUE(SignatureArt::installUpload(dir.write(c.source, c.bytes), data.path()));
    const auto pic = readPicture(data.read("signature.png"));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->format, "png");
    EXPECT_EQ(pic->width, c.width);
    EXPECT_EQ(pic->height, c.height);
    EXPECT_FALSE(data.exists("signature.jpg"));
    EXPECT_EQ(data.read("signature-logo.png"), "kept");
    EXPECT_EQ(SignatureArt::storedSource(data.path()), std::string("upload:") + c.source);
    EXPECT_EQ(SignatureArt::chosenImagePath(data.path()), data / "signature.png");
    EXPECT_THAT(log.lines("signature: "), ElementsAre("signature: uploaded upright → " + data / "signature.png"));
  }
}

TEST(SignatureArt, TheInstalledImageIsItsOwnValidSource) {
  TempDir data;
  const std::string own = data.write("signature.png", testing::pngImage(5000, 10));
  ASSERT_TRUE(SignatureArt::installUpload(own, data.path()));
  EXPECT_EQ(readPicture(data.read("signature.png"))->width, 4096);
}

TEST(SignatureArt, DroppedImagesAreDecodedFromDataURLsAndBareBase64) {
  const std::string jpeg = Base64::encode(testing::sidewaysJpeg(80, 40));
  std::string wrapped = jpeg;
  for (std::size_t at = 60; at < wrapped.size(); at += 61) wrapped.insert(at, "\n");
  struct Case {
    std::string text;
    std::optional<std::string> name;
    const char* source;
  };
  const Case cases[] = {
      {"data:image/jpeg;base64," + jpeg, "phone.jpg", "upload:phone.jpg"},
      {"  " + wrapped + "\n", std::nullopt, "upload:drop.png"},
      {"data:image/png;base64," + Base64::encode(testing::pngImage(12, 10)), "a.png", "upload:a.png"},
  };
  for (const auto& c : cases) {
    TempDir data;
    LogTail log;
    const bool ok = c.name ? SignatureArt::installUploadDataURL(c.text, data.path(), *c.name)
                           : SignatureArt::installUploadDataURL(c.text, data.path());
    ASSERT_TRUE(ok) << c.source;
    EXPECT_EQ(readPicture(data.read("signature.png"))->format, "png");
    EXPECT_EQ(SignatureArt::storedSource(data.path()), c.source);
    EXPECT_THAT(log.lines("signature: "), ElementsAre("signature: drop uploaded upright → " + data / "signature.png"));
  }
}

TEST(SignatureArt, UndecodableUploadsLeaveTheFolderAsItWas) {
  TempDir dir;
  const std::string textFile = dir.write("signature-notes.png", "these are words, not pixels");
  struct Case {
    const char* what;
    std::function<bool(const std::string& folder)> upload;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"a file that is no image", [&](const std::string& f) { return SignatureArt::installUpload(textFile, f); },
       {"signature: upload normalise failed"}},
      {"a missing file", [&](const std::string& f) { return SignatureArt::installUpload(dir / "gone.png", f); },
       {"signature: upload normalise failed"}},
      {"base64 of text",
       [](const std::string& f) {
         return SignatureArt::installUploadDataURL("data:image/png;base64," + Base64::encode("hello"), f);
       },
       {}},
      {"no base64 at all", [](const std::string& f) { return SignatureArt::installUploadDataURL("%%%", f); }, {}},
      {"an empty folder name", [&](const std::string&) { return SignatureArt::installUploadDataURL("x", ""); }, {}},
      {"a PNG header claiming 60000 x 60000 pixels",
       [&](const std::string& f) { return SignatureArt::installUpload(dir.write("bomb.png", testing::pngClaiming(60000, 60000)), f); },
       {"signature: upload normalise failed"}},
      {"a dropped PNG cut short",
       [](const std::string& f) {
         const std::string png = testing::pngImage(40, 40);
         return SignatureArt::installUploadDataURL("data:image/png;base64," + Base64::encode(png.substr(0, png.size() / 2)), f);
       },
       {}},
  };
  for (const auto& c : cases) {
    TempDir data;
    data.write("signature.png", "old png");
    data.write("signature.jpg", "old jpg");
    data.write("signature-source.txt", "upload:old.png");
    const auto before = contents(data);
    LogTail log;
    EXPECT_FALSE(c.upload(data.path())) << c.what;
    EXPECT_EQ(contents(data), before) << c.what;
    EXPECT_EQ(log.lines("signature: "), c.logged) << c.what;
  }
}

// The page is shown the chosen image re-encoded within its limits: never a
// link's target, a file too large, or a picture too large to decode.
// A large photo is many megabytes as a PNG at the full installed size: it
// is installed smaller, so the page is shown what the upload said was saved.
TEST(SignatureArt, AnUploadTooLargeToShowWholeIsInstalledSmallerAndShown) {
  const std::string big = testing::pngByRows(4200, 2400, false);
  struct Case {
    const char* what;
    std::function<bool(const std::string& folder)> install;
  };
  TempDir dir;
  const std::string file = dir.write("photo.png", big);
  const Case cases[] = {
      {"a chosen file", [&](const std::string& f) { return SignatureArt::installUpload(file, f); }},
      {"a drop", [&](const std::string& f) { return SignatureArt::installUploadDataURL("data:image/png;base64," + Base64::encode(big), f); }},
  };
  for (const auto& c : cases) {
    TempDir data;
    ASSERT_TRUE(c.install(data.path())) << c.what;
    const std::string installed = data.read("signature.png");
    EXPECT_LE(installed.size(), SignatureArt::maxShownFileBytes) << c.what;
    const auto pic = readPicture(installed);
    ASSERT_TRUE(pic) << c.what;
    EXPECT_GE(pic->width, 1024) << c.what;
    EXPECT_NEAR(pic->height * 7.0 / 4, pic->width, 2) << c.what;
    EXPECT_TRUE(SignatureArt::shownPNGData(data / "signature.png")) << c.what;
  }
}

TEST(SignatureArt, ThePageIsShownABoundedReencodedImage) {
  TempDir dir;
  const std::string secret = dir.write("private/id_ed25519", "PRIVATE KEY");
  TempDir data;
  ASSERT_EQ(::symlink(secret.c_str(), (data / "signature.png").c_str()), 0);
  ASSERT_EQ(::symlink(dir.write("private/logo.png", testing::pngImage(10, 10)).c_str(), (data / "signature-logo.png").c_str()), 0);
  ASSERT_EQ(::mkfifo((data / "signature.jpg").c_str(), 0600), 0);
  EXPECT_EQ(SignatureArt::chosenImagePath(data.path()), std::nullopt) << "links and FIFOs are never candidates";
  LogTail log;
  EXPECT_EQ(SignatureArt::shownPNGData(data / "signature.png"), std::nullopt);
  EXPECT_EQ(log.lines("signature: signature.png not shown: not a regular file").size(), 1u);

  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::pair<int, int>> shown;
  } cases[] = {
      {"a sideways JPEG", testing::sidewaysJpeg(80, 40), std::pair{40, 80}},
      {"a wide PNG", testing::pngImage(6000, 30), std::pair{4096, 20}},
      {"a PNG header claiming 400 megapixels", testing::pngClaiming(20000, 20000), std::nullopt},
      {"a file over the size limit", std::string(SignatureArt::maxShownFileBytes + 1, 'x'), std::nullopt},
      {"no picture", "hello", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir folder;
    const auto png = SignatureArt::shownPNGData(folder.write("signature.jpg", c.bytes));
    ASSERT_EQ(png.has_value(), c.shown.has_value()) << c.what;
    if (!png) continue;
    const auto pic = readPicture(*png);
    ASSERT_TRUE(pic) << c.what;
    EXPECT_EQ(pic->format, "png") << c.what;
    EXPECT_EQ(std::pair(pic->width, pic->height), *c.shown) << c.what;
  }
}

// The file-size limit makes the write of the new image fail for real.
TEST(SignatureArt, AFailedWriteKeepsTheOldSignatureByteForByte) {
  TempDir dir, data;
  const std::string oldPng = testing::pngImage(20, 20);
  data.write("signature.png", oldPng);
  data.write("signature.jpg", "older jpg");
  data.write("signature-source.txt", "upload:old.png");
  const std::string source = dir.write("big.png", testing::pngImage(900, 900));
  const std::string drop = "data:image/png;base64," + Base64::encode(testing::pngImage(900, 900));
  const auto before = contents(data);

  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool fromFile = SignatureArt::installUpload(source, data.path());
  const bool fromDrop = SignatureArt::installUploadDataURL(drop, data.path());
  ::setrlimit(RLIMIT_FSIZE, &old);

  EXPECT_FALSE(fromFile);
  EXPECT_FALSE(fromDrop);
  EXPECT_EQ(contents(data), before);
}

TEST(SignatureArt, LaunchClearsOnlyPlaceholderImages) {
  struct Case {
    std::optional<std::string> note;
    bool cleared;
    const char* kind;
  };
  const Case cases[] = {
      {"seed:v1:sample.png", true, "sample"},
      {"seed:old", true, "sample"},
      {"ink:2024", true, "ink"},
      {"upload:me.png", false, ""},
      {std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    TempDir data;
    data.write("signature.png", "image");
    if (c.note) data.write("signature-source.txt", *c.note);
    LogTail log;
    EXPECT_EQ(SignatureArt::ensureUploadOrSeed(data.path()), c.cleared) << c.note.value_or("none");
    EXPECT_EQ(data.exists("signature.png"), !c.cleared);
    if (c.cleared) {
      EXPECT_THAT(log.lines("signature: "),
                  ElementsAre("signature: deleted in " + data.path(),
                              std::string("signature: cleared the old ") + c.kind + " image; showing the placeholder"));
    }
  }
  EXPECT_FALSE(SignatureArt::ensureUploadOrSeed("/nonexistent/folder"));
}

TEST(SignatureArt, RemovalDeletesStandardNamesAndTrashesOthers) {
  TempDir data;
  data.write("signature.png", "a");
  data.write("signature.jpg", "b");
  data.write("Signature-Logo.jpeg", "the user's own logo");
  data.write("signature-source.txt", "upload:a.png");
  LogTail log;
  EXPECT_TRUE(SignatureArt::remove(data.path()));
  EXPECT_TRUE(contents(data).empty());
  EXPECT_FALSE(SignatureArt::exists(data.path()));
  EXPECT_THAT(log.lines("signature: "), ElementsAre("signature: deleted in " + data.path()));
  const std::string trashed = XdgPaths::dataHome() + "/Trash/files/Signature-Logo.jpeg";
  EXPECT_EQ(JsonText::readFile(trashed), "the user's own logo");

  data.write("signature-source.txt", "upload:a.png");
  log.mark();
  EXPECT_FALSE(SignatureArt::remove(data.path()));
  EXPECT_FALSE(data.exists("signature-source.txt"));
  EXPECT_TRUE(log.lines("signature: ").empty());
}

}  // namespace
}  // namespace tavix

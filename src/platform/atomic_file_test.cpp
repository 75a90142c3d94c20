#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t entries(const TempDir& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

TEST(AtomicFile, WriteReplacesKeepsModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.write("a.json", "old");
  ::chmod(path.c_str(), 0640);
  AtomicFile::write(path, "new content");
  EXPECT_EQ(dir.read("a.json"), "new content");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(entries(dir), 1u);
  EXPECT_THROW(AtomicFile::write(dir / "missing/a.json", "x"), std::system_error);
}

TEST(AtomicFile, CreateNewNeverReplaces) {
  TempDir dir;
  EXPECT_TRUE(AtomicFile::createNew(dir / "guide.md", "shipped"));
  EXPECT_FALSE(AtomicFile::createNew(dir / "guide.md", "again"));
  EXPECT_EQ(dir.read("guide.md"), "shipped");
  std::filesystem::create_directories(dir / "folder");
  EXPECT_FALSE(AtomicFile::createNew(dir / "folder", "x"));
  EXPECT_EQ(entries(dir), 2u);
}

// Content given piece by piece lands whole and is recorded as our own; a
// fill that gives up leaves nothing behind, not even its temporary file.
TEST(AtomicFile, CreateNewFromPiecesLandsWholeOrNotAtAll) {
  TempDir dir;
  const auto pieces = [](const AtomicFile::Put& put) {
    for (const char* piece : {"one ", "", "two ", "three"}) put(piece);
  };
  EXPECT_TRUE(AtomicFile::createNew(dir / "joined.txt", pieces));
  EXPECT_EQ(dir.read("joined.txt"), "one two three");
  EXPECT_TRUE(AtomicFile::isOwnWrite(dir / "joined.txt"));
  EXPECT_FALSE(AtomicFile::createNew(dir / "joined.txt", pieces));

  EXPECT_THROW(AtomicFile::createNew(dir / "broken.txt",
                                     [](const AtomicFile::Put& put) {
                                       put("half");
                                       throw std::system_error(EIO, std::generic_category(), "read");
                                     }),
               std::system_error);
  EXPECT_FALSE(dir.exists("broken.txt"));
  EXPECT_EQ(entries(dir), 1u);
}

TEST(AtomicFile, ReplaceIfUnchangedChecksTheWholeStamp) {
  TempDir dir;
  const std::string path = dir.write("t.json", "v1");
  const auto read = *FileStamp::ofPath(path);
  EXPECT_EQ(AtomicFile::replaceIfUnchanged(path, "v2", read), AtomicFile::Outcome::written);
  EXPECT_EQ(dir.read("t.json"), "v2");
  // The stamp we hold is now stale.
  EXPECT_EQ(AtomicFile::replaceIfUnchanged(path, "v3", read), AtomicFile::Outcome::changed);
  EXPECT_EQ(dir.read("t.json"), "v2");
  EXPECT_EQ(entries(dir), 1u);
}

TEST(AtomicFile, OwnWritesAreRecognisedUntilSomeoneElseWrites) {
  TempDir dir;
  const std::string path = dir / "data.json";
  EXPECT_FALSE(AtomicFile::isOwnWrite(path));
  AtomicFile::write(path, "ours");
  EXPECT_TRUE(AtomicFile::isOwnWrite(path));
  { std::ofstream(path, std::ios::app) << "!"; }
  EXPECT_FALSE(AtomicFile::isOwnWrite(path));
  AtomicFile::move(path, dir / "moved.json");
  EXPECT_TRUE(AtomicFile::isOwnWrite(dir / "moved.json"));
}

TEST(AtomicFile, TemporaryNames) {
  EXPECT_TRUE(AtomicFile::isTemporaryName(".todos.json.tavix-a1B2c3"));
  EXPECT_FALSE(AtomicFile::isTemporaryName("todos.json"));
  EXPECT_FALSE(AtomicFile::isTemporaryName(".todos.json.tavix-"));
  EXPECT_FALSE(AtomicFile::isTemporaryName(".hidden"));
}

// Killing a writer at any moment leaves each file whole: the old version or
// the new one.
TEST(AtomicFile, KillDuringWritesLeavesEveryFileWhole) {
  TempDir dir;
  const std::string big(256 * 1024, 'x');
  auto version = [&](int n) { return std::to_string(n) + ":" + big + ":" + std::to_string(n); };
  for (int f = 0; f < 4; ++f) AtomicFile::write(dir / ("f" + std::to_string(f)), version(0));
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 1;; ++n) AtomicFile::write(dir / ("f" + std::to_string(n % 4)), version(n));
    }
    usleep(20000 + round * 7000);
    ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (int f = 0; f < 4; ++f) {
      const std::string content = dir.read("f" + std::to_string(f));
      const auto colon = content.find(':');
      ASSERT_NE(colon, std::string::npos);
      EXPECT_EQ(content, version(std::stoi(content.substr(0, colon)))) << "file f" << f << " is torn";
    }
  }
}

}  // namespace
}  // namespace tavix

// Test main shared by every test program: each test starts in an empty
// private HOME with its XDG folders, so paths, preferences, the log and the
// data folder never touch the real user's files, and no test sees what an
// earlier one left, also when a program runs all its tests in one process
// (in any order, --gtest_shuffle).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/main_thread.h"
#include "platform/xdg_paths.h"
#include "tests/own_home.h"

namespace {

// Empties HOME and makes its XDG folders again. The folders keep their names,
// so paths a process worked out once (the log's, GIO's) stay valid.
void emptyHome(const std::string& home) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home, ec)) std::filesystem::remove_all(entry, ec);
  for (const auto& [variable, folder] : tavix::testing::xdgFolders) {
    std::filesystem::create_directories(home + folder, ec);
  }
}

class EmptyHomeForEachTest : public testing::EmptyTestEventListener {
 public:
  explicit EmptyHomeForEachTest(std::string home) : home_(std::move(home)) {}
  void OnTestStart(const testing::TestInfo&) override { emptyHome(home_); }

 private:
  std::string home_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string h = tavix::testing::enterOwnHome("test-home");
  if (h.empty()) return 2;
  // user-dirs.dirs is absent, so the documents folder is ~/Documents.
  testing::UnitTest::GetInstance()->listeners().Append(new EmptyHomeForEachTest(h));
  tavix::MainThread::adoptCurrentThread();
  const int rc = RUN_ALL_TESTS();
  if (!getenv("TAVIX_KEEP_TEST_HOME")) {
    std::error_code ec;
    std::filesystem::remove_all(h, ec);
  }
  return rc;
}

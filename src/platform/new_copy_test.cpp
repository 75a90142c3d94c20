// Handing over to a new copy: real processes, a pipe and the main loop.

#include "platform/new_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/main_thread.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;

TEST(NewCopy, TheOldCopyHearsWhetherTheNewOneRuns) {
  struct Case {
    const char* what;
    std::string script;  // "" for a program that isn't there
    double timeout;
    std::optional<std::string> error;
  };
  // The copies that stay let go of the test's output, so the test's end is
  // not held up by their 30 s.
  const Case cases[] = {
      {"answers", "#!/bin/sh\nprintf 1 >&3\nexec sleep 30 >/dev/null 2>&1\n", 5, std::nullopt},
      {"ends first", "#!/bin/sh\nexit 3\n", 5, "the new copy ended before it started"},
      {"stays silent", "#!/bin/sh\nexec sleep 30 >/dev/null 2>&1\n", 0.3, "the new copy didn't answer"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string program = dir.write("tavix", c.script);
    fs::permissions(program, fs::perms(0755));
    std::optional<std::optional<std::string>> heard;
    const auto started = std::chrono::steady_clock::now();
    NewCopy::start(program, c.timeout, [&](const std::optional<std::string>& error) { heard = error; });
    // Heard long before the copy's own 30 s end.
    ASSERT_TRUE(MainThread::runUntil([&] { return heard.has_value(); }, std::chrono::seconds(20))) << c.what;
    EXPECT_EQ(*heard, c.error) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
  }
  std::optional<std::optional<std::string>> heard;
  NewCopy::start("/nonexistent/tavix", 5, [&](const std::optional<std::string>& error) { heard = error; });
  ASSERT_TRUE(MainThread::runUntil([&] { return heard.has_value(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(heard->has_value());
}

TEST(NewCopy, TheNewCopyAnswersAndWaitsForTheOldOne) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t old = ::fork();
  if (old == 0) {
    ::usleep(300'000);  // the old copy quits a moment later
    ::_exit(0);
  }
  ::setenv("TAVIX_STARTED_FD", std::to_string(fds[1]).c_str(), 1);
  ::setenv("TAVIX_OLD_PID", std::to_string(old).c_str(), 1);
  std::thread reaper([old] {
    int status = 0;
    ::waitpid(old, &status, 0);
  });
  NewCopy::answerIfAsked();
  reaper.join();
  char word = 0;
  EXPECT_EQ(::read(fds[0], &word, 1), 1);
  EXPECT_EQ(word, '1');
  EXPECT_EQ(::kill(old, 0), -1);  // returned only once the old copy was gone
  EXPECT_EQ(std::getenv("TAVIX_STARTED_FD"), nullptr);
  EXPECT_EQ(std::getenv("TAVIX_OLD_PID"), nullptr);
  ::close(fds[0]);
  NewCopy::answerIfAsked();  // not asked: returns at once
}

}  // namespace
}  // namespace tavix

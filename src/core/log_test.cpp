#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tavix {
namespace {

// Starts the log afresh, so the lines of other tests don't count.
void freshLog() {
  std::filesystem::remove_all(std::filesystem::path(logPath()).parent_path());
  std::filesystem::create_directories(std::filesystem::path(logPath()).parent_path());
}

std::vector<std::string> lines() {
  std::ifstream in(logPath());
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Log, CreatesTheFileAndAppendsWholeLines) {
  freshLog();
  log("data: first");
  log("page: two\nlines\r");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  data: first)"))) << got[0];
  EXPECT_TRUE(got[1].ends_with("  page: two\\nlines\\r")) << got[1];
}

TEST(Log, ThreadsNeverInterleave) {
  freshLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log("test: thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(300, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  const auto got = lines();
  ASSERT_EQ(got.size(), 800u);
  for (const auto& line : got) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(.{19}  test: thread \d line \d+ x{300})"))) << line;
  }
}

}  // namespace
}  // namespace tavix

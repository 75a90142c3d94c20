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

TEST(Log, LongMessagesAreCutToWholeCharacters) {
  freshLog();
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"a megabyte of one letter", std::string(1 << 20, 'v')},
      {"two-byte characters", [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "\u00e9";
         return s;
       }()},
  };
  for (const auto& c : cases) log("test: " + c.message);
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_LE(got[i].size(), maxLogLineBytes + 80) << cases[i].what;
    EXPECT_TRUE(std::regex_search(got[i], std::regex(R"(… \(\d+ more bytes not logged\)$)"))) << cases[i].what;
    EXPECT_EQ(got[i].find("\xC3…"), std::string::npos) << cases[i].what << ": a character cut in two";
  }
  const std::string kept = got[0].substr(got[0].find("test: "));
  const std::size_t vs = kept.find("…") - 6;
  EXPECT_NE(got[0].find("(" + std::to_string((1 << 20) - vs) + " more bytes"), std::string::npos) << got[0].substr(got[0].size() - 60);
}

TEST(Log, AFullLogMovesToTheOlderFileAndOnlyOneIsKept) {
  freshLog();
  const std::string filler(maxLogLineBytes - 100, 'f');
  const int perFile = static_cast<int>(maxLogBytes / maxLogLineBytes);
  auto fill = [&](const std::string& tag, int count) {
    for (int i = 0; i < count; ++i) log("test: " + tag + " " + std::to_string(i) + " " + filler);
  };
  fill("first", perFile + 10);
  ASSERT_TRUE(std::filesystem::exists(oldLogPath()));
  EXPECT_LE(std::filesystem::file_size(oldLogPath()), maxLogBytes);
  EXPECT_LE(std::filesystem::file_size(logPath()), maxLogBytes);
  auto text = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_NE(text(oldLogPath()).find("test: first 0 "), std::string::npos);
  EXPECT_NE(lines().back().find("test: first " + std::to_string(perFile + 9) + " "), std::string::npos);

  fill("second", perFile + 10);
  EXPECT_EQ(text(oldLogPath()).find("test: first 0 "), std::string::npos) << "only one older file is kept";
  EXPECT_EQ(text(logPath()).find("test: first"), std::string::npos);
  EXPECT_LE(std::filesystem::file_size(logPath()), maxLogBytes);
}

}  // namespace
}  // namespace tavix

#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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

std::string text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// What the process writes to standard error while it lives.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::filesystem::temp_directory_path() / ("tavix-stderr-" + std::to_string(::getpid()))) {
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() {
    restore();
    std::filesystem::remove(file_);
  }
  std::string text() {
    restore();
    return tavix::text(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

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

TEST(Log, EveryControlCharacterIsEscapedBeforeTheLineIsCut) {
  const struct {
    const char* what;
    std::string message;
    std::string shown;  // the end of the line
  } cases[] = {
      {"controls of every kind", std::string("test: a\x1b[31mred\a\tb\x7f") + '\0' + "c\xc2\x9b" + "\xc2\xa0" + "d\xe2\x86\x92",
       "test: a\\x1b[31mred\\x07\\tb\\x7f\\x00c\\u009b\xc2\xa0" "d\xe2\x86\x92"},
      {"a line of breaks", std::string(maxLogLineBytes, '\n'),
       [] {
         std::string shown;
         for (std::size_t i = 0; i < maxLogLineBytes / 2; ++i) shown += "\\n";
         return shown + "… (" + std::to_string(maxLogLineBytes / 2) + " more bytes not logged)";
       }()},
      {"an escape that would pass the limit", std::string(maxLogLineBytes - 2, 'x') + "\x1b",
       std::string(maxLogLineBytes - 2, 'x') + "… (1 more bytes not logged)"},
  };
  for (const auto& c : cases) {
    freshLog();
    log(c.message);
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_TRUE(got[0].ends_with("  " + c.shown)) << c.what << ": " << got[0].substr(0, 200);
    EXPECT_LE(got[0].size(), 21 + maxLogLineBytes + 40) << c.what;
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

// Logs one line with `logPath()` made into something else by `make`: the
// log must neither wait nor write through it, and standard error gets the
// lines after one note of why. The log file comes back once the path is free.
TEST(Log, APathThatIsNoRegularFileSendsTheLinesToStandardError) {
  namespace fs = std::filesystem;
  const std::string elsewhere = fs::path(logPath()).parent_path().parent_path() / "elsewhere.txt";
  const std::string unmade = fs::path(elsewhere).replace_filename("made-through-a-link.txt");
  const struct {
    const char* what;
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {"a FIFO without a reader", [] { ASSERT_EQ(::mkfifo(logPath().c_str(), 0600), 0); }, "it is a FIFO"},
      {"a link to another file", [&] { fs::create_symlink(elsewhere, logPath()); }, "it is a symbolic link"},
      {"a link to a file not there yet", [&] { fs::create_symlink(unmade, logPath()); }, "it is a symbolic link"},
      {"a folder", [] { fs::create_directory(logPath()); }, "it is a folder"},
  };
  for (const auto& c : cases) {
    freshLog();
    fs::remove(unmade);
    std::ofstream(elsewhere) << "the user's own\n";
    log("test: the file is fine");  // a note of why comes after a line that reached the file
    fs::remove(logPath());
    c.make();
    CapturedStderr err;
    auto done = std::async(std::launch::async, [] {
      log("test: one");
      log("test: two");
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": logging waits on the path";
      const int reader = ::open(logPath().c_str(), O_RDONLY | O_NONBLOCK);  // lets a writer waiting on a FIFO go
      done.wait();
      if (reader >= 0) ::close(reader);
    }
    const std::string said = err.text();
    EXPECT_EQ(count(said, "  log: can't write " + logPath() + " (" + c.why + "); logging here instead\n"), 1u)
        << c.what << ":\n" << said;
    EXPECT_EQ(count(said, "  test: one\n") + count(said, "  test: two\n"), 2u) << c.what << ":\n" << said;
    EXPECT_EQ(text(elsewhere), "the user's own\n") << c.what;
    EXPECT_FALSE(fs::exists(unmade)) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(logPath())) && fs::is_regular_file(fs::symlink_status(logPath())))
        << c.what << ": nothing was put in the way";

    fs::remove(logPath());
    log("test: back");
    EXPECT_TRUE(text(logPath()).ends_with("  test: back\n")) << c.what;
  }
}

// Something of the user's where the older log belongs is left alone; the
// full log starts afresh instead, so it still never passes its bound.
TEST(Log, AFullLogStaysBoundedWhenTheOlderFileCantBeReplaced) {
  namespace fs = std::filesystem;
  const std::string own = fs::path(logPath()).parent_path().parent_path() / "own.txt";
  const struct {
    const char* what;
    std::function<void()> make;
    std::function<bool()> intact;
    const char* why;
  } cases[] = {
      {"a folder",
       [] {
         fs::create_directory(oldLogPath());
         std::ofstream(oldLogPath() + "/keep.txt") << "kept";
       },
       [] { return fs::is_directory(oldLogPath()) && text(oldLogPath() + "/keep.txt") == "kept"; }, "it is a folder"},
      {"a link",
       [&] { fs::create_symlink(own, oldLogPath()); },
       [&] { return fs::is_symlink(oldLogPath()) && fs::read_symlink(oldLogPath()) == own && text(own) == "the user's own"; },
       "it is a symbolic link"},
  };
  const std::string filler(maxLogLineBytes - 100, 'f');
  const int perFile = static_cast<int>(maxLogBytes / maxLogLineBytes);
  for (const auto& c : cases) {
    freshLog();
    std::ofstream(own) << "the user's own";
    c.make();
    for (int i = 0; i < perFile + 10; ++i) log("test: " + std::to_string(i) + " " + filler);
    EXPECT_LE(fs::file_size(logPath()), maxLogBytes) << c.what;
    EXPECT_TRUE(c.intact()) << c.what;
    const std::string now = text(logPath());
    const std::string note = "  log: couldn't keep the older lines in " + oldLogPath() + " (" + c.why + "); started the log afresh\n";
    EXPECT_EQ(count(now, note), 1u) << c.what << ": " << now.substr(0, 300);
    EXPECT_NE(now.find("test: " + std::to_string(perFile + 9) + " "), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace tavix

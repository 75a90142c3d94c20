#pragma once
// How the user's assistant writes a data file, for race tests run in a
// child process: it reads the file, appends an entry to a list, writes a
// hidden temporary file beside it and renames that over the file. It checks
// nothing, so it may undo an edit that landed in between.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tavix::testing {

// One write in two steps: reads the file, changes the document and writes
// the temporary file at once, renames it over the file when the returned
// step runs. The step says false when the file held no JSON object or the
// rename failed.
inline std::function<bool()> assistantPreparesChange(const std::string& path,
                                                     const std::function<void(nlohmann::json&)>& change) {
  std::ifstream in(path);
  std::stringstream buf;
  buf << in.rdbuf();
  auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
  if (!doc.is_object()) return [] { return false; };
  change(doc);
  const auto slash = path.rfind('/') + 1;  // npos + 1 is 0: a bare name
  const std::string tmp = path.substr(0, slash) + "." + path.substr(slash) + ".assistant.tmp";
  { std::ofstream(tmp, std::ios::trunc) << doc.dump(); }
  return [tmp, path] { return std::rename(tmp.c_str(), path.c_str()) == 0; };
}

// The same write when it appends an entry to the list at listPointer.
inline std::function<bool()> assistantPrepares(const std::string& path, const std::string& listPointer,
                                               const nlohmann::json& entry) {
  return assistantPreparesChange(
      path, [&](nlohmann::json& doc) { doc[nlohmann::json::json_pointer(listPointer)].push_back(entry); });
}

// One write; false when the file held no JSON object or the rename failed.
inline bool assistantChanges(const std::string& path, const std::function<void(nlohmann::json&)>& change) {
  return assistantPreparesChange(path, change)();
}
inline bool assistantAppends(const std::string& path, const std::string& listPointer, const nlohmann::json& entry) {
  return assistantPrepares(path, listPointer, entry)();
}

// The assistant in another process, writing once during each of the test's
// edits, at a random moment from the edit's start to a little after its end:
// before the store reads, between its read and its write, or after. A
// person's assistant writes seconds apart, so one edit meets one outside
// write at most. (Two writes within one replace, the second reading the
// store's content in the moment before the replace takes it back, have a
// test of their own in src/store/edit_race_test.cpp.)
class AssistantInStep {
 public:
  // The n-th write (from 0) appends entry(n) to the list at listPointer.
  AssistantInStep(const std::string& path, const std::string& listPointer, std::function<nlohmann::json(int)> entry) {
    int go[2], done[2];
    if (::pipe(go) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
      ::close(go[1]);
      ::close(done[0]);
      std::int64_t delay = 0;
      for (int n = 0; ::read(go[0], &delay, sizeof delay) == sizeof delay; ++n) {
        ::usleep(static_cast<useconds_t>(delay));
        const char ack = assistantAppends(path, listPointer, entry(n)) ? 'x' : 'f';
        if (::write(done[1], &ack, 1) != 1) ::_exit(5);
      }
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    go_ = go[1];
    done_ = done[0];
  }
  AssistantInStep(const AssistantInStep&) = delete;
  AssistantInStep& operator=(const AssistantInStep&) = delete;

  // A failed assertion must not leave the assistant waiting forever.
  ~AssistantInStep() {
    closePipes();
    if (child_ > 0 && ::kill(child_, SIGKILL) == 0) ::waitpid(child_, nullptr, 0);
  }

  // Runs edit() while the assistant writes once; returns what edit() returned
  // after that write is done. Throws when the write failed or the assistant
  // stopped.
  template <class Edit>
  auto during(Edit&& edit) {
    // Spread over the edits' mean length so far; the first ones are short.
    const std::int64_t delay = std::uniform_int_distribution<std::int64_t>(0, meanMicros() + 100)(random_);
    if (::write(go_, &delay, sizeof delay) != static_cast<ssize_t>(sizeof delay)) {
      throw std::runtime_error("the assistant stopped");
    }
    const auto start = std::chrono::steady_clock::now();
    auto result = edit();
    totalMicros_ +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    ++rounds_;
    char ack = 0;
    if (::read(done_, &ack, 1) != 1) throw std::runtime_error("the assistant stopped");
    if (ack != 'x') throw std::runtime_error("an assistant write failed");
    return result;
  }

  // Lets the assistant end; its exit status, 0 unless it lost its pipe.
  int finish() {
    closePipes();
    int status = -1;
    if (child_ > 0 && ::waitpid(child_, &status, 0) == child_) child_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  // The edits' mean length, in microseconds.
  std::int64_t meanMicros() const { return rounds_ ? totalMicros_ / rounds_ : 0; }

 private:
  void closePipes() {
    if (go_ >= 0) ::close(go_);
    if (done_ >= 0) ::close(done_);
    go_ = done_ = -1;
  }

  pid_t child_ = -1;
  int go_ = -1;
  int done_ = -1;
  std::mt19937 random_{7};
  std::int64_t totalMicros_ = 0;
  std::int64_t rounds_ = 0;
};

}  // namespace tavix::testing

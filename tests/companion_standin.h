#pragma once
// Runs the companion stand-in (companion_standin.cpp) as the installed
// companion app: its desktop file goes into this test's XDG data folder, so
// the app is known by the companion's id, and the program runs as a process
// of its own under the test display.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavix::testing {

class CompanionStandin {
 public:
  static constexpr const char* appId = "com.vexilon.murn";

  static std::string program() { return std::string(TAVIX_BUILD_DIR) + "/tests/tavix-companion-standin"; }

  // Installs the desktop file (once per test home) without starting it.
  static void install(const std::string& dataHome) {
    const std::filesystem::path apps = std::filesystem::path(dataHome) / "applications";
    std::filesystem::create_directories(apps);
    std::ofstream(apps / (std::string(appId) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Vendrel\nExec=" << program() << "\n";
  }
  static std::string dataHome() {
    const char* d = std::getenv("XDG_DATA_HOME");
    return d ? d : std::string(std::getenv("HOME")) + "/.local/share";
  }

  // accessible: false keeps its window off the accessibility bus.
  explicit CompanionStandin(const std::string& outFile, const std::string& source = "", bool accessible = true)
      : out_(outFile) {
    install(dataHome());
    const std::string exe = program();
    std::vector<const char*> argv{exe.c_str()};
    if (!source.empty()) argv.insert(argv.end(), {"--source", source.c_str()});
    if (!accessible) argv.push_back("--inaccessible");
    argv.push_back(nullptr);
    // The pipe closes when the child has become the stand-in, so a pid given
    // out is never still this test program between fork and exec.
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(outFile.c_str(), "w", stdout) || !freopen(outFile.c_str(), "a", stderr)) _exit(126);
      execv(exe.c_str(), const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    ::close(started[1]);
    char byte = 0;
    while (pid_ > 0 && ::read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
  }
  ~CompanionStandin() { stop(); }
  CompanionStandin(const CompanionStandin&) = delete;
  CompanionStandin& operator=(const CompanionStandin&) = delete;

  int pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the output holds the text (the n-th time).
  bool waitFor(const std::string& text, int times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const std::string all = output();
      int seen = 0;
      for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++seen;
      if (seen >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string out_;
  int pid_ = -1;
};

}  // namespace tavix::testing

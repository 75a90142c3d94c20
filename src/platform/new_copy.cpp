#include "platform/new_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/main_thread.h"

extern char** environ;

namespace tavix::NewCopy {
namespace {

constexpr const char* kFdVar = "TAVIX_STARTED_FD";
constexpr const char* kOldPidVar = "TAVIX_OLD_PID";
constexpr int kChildFd = 3;

}  // namespace

void start(const std::string& program, double timeoutSeconds,
           std::function<void(const std::optional<std::string>& error)> done) {
  auto finish = [done = std::move(done)](std::optional<std::string> error) {
    MainThread::post([done, error] { done(error); });
  };
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return finish(std::string("no pipe: ") + std::strerror(errno));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TAVIX_STARTED_FD=", 17) != 0 && std::strncmp(*e, "TAVIX_OLD_PID=", 14) != 0) env.push_back(*e);
  }
  env.push_back(std::string(kFdVar) + "=" + std::to_string(kChildFd));
  env.push_back(std::string(kOldPidVar) + "=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return finish("couldn't start " + program + ": " + std::strerror(rc));
  }

  std::thread([readFd = fds[0], pid, timeoutSeconds, finish] {
    pollfd p{readFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000));
    char word = 0;
    const bool spoke = ready > 0 && ::read(readFd, &word, 1) == 1;
    ::close(readFd);
    if (spoke) return finish(std::nullopt);
    // Ended without a word, or silent: make sure it is gone, and reap it.
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    finish(ready > 0 ? std::string("the new copy ended before it started") : std::string("the new copy didn't answer"));
  }).detach();
}

void answerIfAsked() {
  const char* fdText = std::getenv(kFdVar);
  const char* pidText = std::getenv(kOldPidVar);
  if (!fdText || !pidText) return;
  const int fd = std::atoi(fdText);
  const pid_t old = static_cast<pid_t>(std::atol(pidText));
  ::unsetenv(kFdVar);
  ::unsetenv(kOldPidVar);
  if (fd > 2) {
    if (::write(fd, "1", 1) != 1) {
    }
    ::close(fd);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (old > 1 && ::kill(old, 0) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tavix::NewCopy

#pragma once
// Runs a piece of work in a child process (a fork of the test) and tells the
// most memory that child held at once (VmHWM), so that a test can fail when
// a bound on memory is lost. The peak is counted from what the child holds
// when the work starts, not from what the test held before the fork.
//
//   const ChildPeak peak = runInChild([&] { return store.refresh(true).empty(); });
//   ASSERT_TRUE(peak.ok) << peak.error;
//   EXPECT_LT(peak.mib, 120) << "the to-do file was read whole";
//
// Fork before the test starts threads of its own: the child has only the
// thread that forked.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace tavix::testing {

struct ChildPeak {
  bool ok = false;     // the child ran the work and the work said it went as it should
  double mib = 0;      // the child's peak over the work, in MiB
  std::string error;   // why not ok
};

// A limit on a child's peak, as the test means it. Under AddressSanitizer the
// peak is the sanitizer's shadow memory and quarantine more than the work's:
// there the work is still run and checked, and any peak passes.
inline double peakLimit(double mib) {
#if defined(__SANITIZE_ADDRESS__)
  (void)mib;
  return std::numeric_limits<double>::infinity();
#else
  return mib;
#endif
}

inline double statusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::size_t n = std::strlen(field);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atof(line.c_str() + n + 1) / 1024.0;
  }
  return -1;
}

// Counts the peak from here on: what the process held before counts only as
// far as it is still held. The work may call it once its fixture is made.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// work returns whether it went as the test expects; a child that dies or
// returns false is not ok. The child's output goes where the test's goes.
inline ChildPeak runInChild(const std::function<bool()>& work) {
  ChildPeak result;
  int fds[2];
  if (::pipe(fds) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The peak from here: what the fork copied counts only as far as it is held now.
    resetPeak();
    const bool went = work();
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%d %.1f", went ? 1 : 0, statusMiB("VmHWM"));
    [[maybe_unused]] const ssize_t w = ::write(fds[1], line, static_cast<std::size_t>(len));
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int went = 0;
  double mib = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(answer.c_str(), "%d %lf", &went, &mib) != 2) {
    result.error = "the child did not finish its work (status " + std::to_string(status) + ")";
    return result;
  }
  result.mib = mib;
  result.ok = went == 1;
  if (!result.ok) result.error = "the work in the child did not go as expected";
  return result;
}

}  // namespace tavix::testing

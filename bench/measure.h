#pragma once
// What the benchmarks measure with: the process's CPU time, its peak memory,
// the longest stall of the main loop, milliseconds of a duration, and
// whether the sound server of tests/services.sh is there.

#include <glib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace tavix::bench {

// The CPU time this process has used so far (user and system), in seconds.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Rep, typename Period>
double ms(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The most memory the process has held at once (VmHWM), in MiB.
inline double peakMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Starts the peak-memory figure again from what the process holds now.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The processor time the calling thread has used so far, in milliseconds.
inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest gap between two turns of the main loop, and the processor time
// the main thread spent in it: a gap the thread did not spend working was
// the machine's doing (other processes), not the program's.
struct Stall {
  double ms = 0;
  double busyMs = 0;
};

// Runs the default main loop for `seconds`, or until done() holds, with a
// ticker every millisecond; answers the longest gap between its ticks: the
// longest the window would have stood still.
inline Stall longestStall(double seconds, std::function<bool()> done = {}) {
  using Clock = std::chrono::steady_clock;
  struct Ticks {
    Clock::time_point last = Clock::now();
    double lastCpu = threadCpuMs();
    Stall longest;
    Clock::time_point end;
    std::function<bool()> done;
    GMainLoop* loop = nullptr;
  } t;
  t.loop = g_main_loop_new(nullptr, FALSE);
  t.end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  t.done = std::move(done);
  const guint ticker = g_timeout_add(
      1,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Ticks*>(p);
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        if (ms(now - r->last) > r->longest.ms) r->longest = {ms(now - r->last), cpu - r->lastCpu};
        r->last = now;
        r->lastCpu = cpu;
        if (now > r->end || (r->done && r->done())) g_main_loop_quit(r->loop);
        return G_SOURCE_CONTINUE;
      },
      &t);
  t.last = Clock::now();
  t.lastCpu = threadCpuMs();
  g_main_loop_run(t.loop);
  g_source_remove(ticker);
  g_main_loop_unref(t.loop);
  return t.longest;
}

// One row of a table of hostile cases: the peak memory since the last
// resetPeak(), the longest stall and what the host made of the case.
inline void printRow(const std::string& what, const Stall& stall, const std::string& outcome) {
  std::printf("%-34s peak %7.1f MiB   longest stall %7.1f ms (%6.1f ms of it working)   %s\n", what.c_str(),
              peakMiB(), stall.ms, stall.busyMs, outcome.c_str());
  std::fflush(stdout);
}

// True under tests/services.sh; otherwise says so on stderr.
inline bool soundServerPresent() {
  if (std::getenv("PULSE_SERVER")) return true;
  std::fprintf(stderr, "run under tests/services.sh (needs the sound server)\n");
  return false;
}

}  // namespace tavix::bench

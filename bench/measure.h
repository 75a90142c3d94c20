#pragma once
// What the benchmarks measure with: the process's CPU time, milliseconds of
// a duration, and whether the sound server of tests/services.sh is there.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

// True under tests/services.sh; otherwise says so on stderr.
inline bool soundServerPresent() {
  if (std::getenv("PULSE_SERVER")) return true;
  std::fprintf(stderr, "run under tests/services.sh (needs the sound server)\n");
  return false;
}

}  // namespace tavix::bench

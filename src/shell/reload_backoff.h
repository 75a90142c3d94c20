#pragma once
// When to load the page again after its web process died. The first reload
// comes at once; a page that keeps dying waits twice as long each time (up
// to a minute), so a page that crashes on load cannot spin the machine; a
// minute without a crash starts over.

#include <chrono>

namespace tavix {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds first{250};
  static constexpr std::chrono::milliseconds longest{60000};
  static constexpr std::chrono::milliseconds calm{60000};

  // The delay before the reload that answers a crash at `now`.
  std::chrono::milliseconds afterCrash(Clock::time_point now);

 private:
  bool crashed_ = false;
  Clock::time_point lastCrash_{};
  std::chrono::milliseconds delay_{0};
};

}  // namespace tavix

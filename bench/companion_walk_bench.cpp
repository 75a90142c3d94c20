// Cost of the companion call control against the stand-in companion app
// (tests/companion_standin.cpp), under the test services:
//   bash tests/services.sh run -- build/bench/companion_walk_bench
// Prints the time a start walk takes to find "Start voice chat" (median of
// 20, goal under 20 ms) and the CPU this process spends following a live
// call with the poll (goal under 1% of one core).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/measure.h"
#include "companion/ax_companion_app.h"
#include "companion/companion_call.h"
#include "platform/atspi_accessibility.h"
#include "platform/main_thread.h"
#include "platform/pulse_mic_users.h"
#include "tests/companion_standin.h"
#include "tests/own_home.h"

using namespace tavix;
using namespace std::chrono_literals;

int main() {
  if (!std::getenv("DISPLAY") || !std::getenv("TAVIX_SERVICES_DIR")) {
    std::fprintf(stderr, "run under tests/services.sh\n");
    return 2;
  }
  const std::string home = tavix::testing::enterOwnHome("bench");
  MainThread::adoptCurrentThread();

  testing::CompanionStandin standin(home + "/standin.out", "fakemic");
  AtspiAccessibility ax;
  AxCompanionApp app(ax, testing::CompanionStandin::appId);
  if (!MainThread::runUntil([&] { return app.running() == standin.pid(); }, 10s)) return 1;

  // The start walk of a press, until the stand-in shows its button, then 20 timed.
  std::vector<double> ms;
  const WalkOptions start{.forceFlags = true, .stopOnLive = true, .stopOnStart = true, .budget = 1.5};
  for (int i = 0; ms.size() < 20 && i < 200; ++i) {
    std::optional<VelkWalk> walk;
    app.walk(standin.pid(), start, [&](VelkWalk w) { walk = std::move(w); });
    MainThread::runUntil([&] { return walk.has_value(); }, 5s);
    if (walk && !walk->buttons.empty()) {
      ms.push_back(walk->seconds * 1000);
    } else {
      MainThread::runUntil([] { return false; }, 100ms);
    }
  }
  if (ms.size() < 20) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("start walk to 'Start voice chat': median %.2f ms, min %.2f ms, max %.2f ms (20 walks)\n",
              (ms[9] + ms[10]) / 2, ms.front(), ms.back());

  // A live call followed by the poll.
  PulseMicUsers mic({"companion bench", "org.tavix.bench"});
  GLibScheduler scheduler;
  CompanionCall::Deps deps;
  deps.scheduler = &scheduler;
  deps.app = &app;
  deps.inputApps = [&] { return mic.current(); };
  CompanionCall call(std::move(deps));
  call.trigger();
  if (!MainThread::runUntil([&] { return call.state() == "incall"; }, 15s)) return 1;
  const double seconds = 20;
  const double cpu0 = bench::cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  MainThread::runUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = bench::cpuSeconds() - cpu0;
  std::printf("poll during a live call: %.3f%% of one core (%.1f ms CPU over %.1f s, state %s)\n", 100 * cpu / wall,
              cpu * 1000, wall, call.state().c_str());
  std::filesystem::remove_all(home);
  return 0;
}

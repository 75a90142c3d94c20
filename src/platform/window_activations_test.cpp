#include "platform/window_activations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix {
namespace {

// 1 is the dashboard, 2 the companion.
struct Step {
  enum Kind { start, windowSystem, bus, busAlone } kind;
  int pid;
  int windowSystemNow = 0;  // for bus
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<int> reported;
};

TEST(WindowActivations, EachChangeOfTheActiveAppIsReportedOnce) {
  using enum Step::Kind;
  const std::vector<Case> cases = {
      {"no window system: every bus activation", {{busAlone, 2}, {busAlone, 2}, {busAlone, 0}, {busAlone, 1}}, {2, 2, 1}},
      {"window system alone", {{start, 1}, {windowSystem, 2}, {windowSystem, 2}, {windowSystem, 1}}, {2, 1}},
      {"the app in front at the start is no change", {{start, 2}, {windowSystem, 2}, {bus, 2, 2}}, {}},
      {"window system first, then the bus", {{start, 1}, {windowSystem, 2}, {bus, 2, 2}}, {2}},
      {"bus first, the window system's change already made", {{start, 1}, {bus, 2, 2}, {windowSystem, 2}}, {2}},
      {"bus first, the window system's change still to come", {{start, 1}, {bus, 2, 1}, {windowSystem, 2}}, {2}},
      {"a late bus event after another window came forward",
       {{start, 1}, {windowSystem, 2}, {windowSystem, 1}, {bus, 2, 1}},
       {2, 1}},
      {"a late bus event while the window manager is between two windows",
       {{start, 1}, {windowSystem, 2}, {windowSystem, 1}, {windowSystem, 0}, {bus, 2, 0}, {windowSystem, 1}},
       {2, 1}},
      {"no active window in between: the same app again is no change",
       {{start, 1}, {windowSystem, 2}, {windowSystem, 0}, {windowSystem, 2}, {bus, 2, 2}},
       {2}},
      {"no active window in between: another app is", {{start, 1}, {windowSystem, 0}, {windowSystem, 2}}, {2}},
      {"an unknown process is no report", {{start, 1}, {bus, 0, 0}, {windowSystem, 0}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<int> reported;
    WindowActivations activations([&](int pid) { reported.push_back(pid); });
    for (const auto& s : c.steps) {
      switch (s.kind) {
        case start: activations.windowSystemStart(s.pid); break;
        case windowSystem: activations.windowSystemChanged(s.pid); break;
        case bus: activations.busActivated(s.pid, s.windowSystemNow); break;
        case busAlone: activations.busActivated(s.pid, std::nullopt); break;
      }
    }
    EXPECT_EQ(reported, c.reported) << c.name;
  }
}

}  // namespace
}  // namespace tavix

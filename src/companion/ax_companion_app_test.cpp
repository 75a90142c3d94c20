// The companion app over the real accessibility bus: the stand-in companion
// (tests/companion_standin.cpp) runs as its own process under the test
// display, recording from the test microphone while its call runs.

#include "companion/ax_companion_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/atspi_accessibility.h"
#include "platform/main_thread.h"
#include "platform/pulse_mic_users.h"
#include "platform/x11_windows.h"
#include "tests/companion_standin.h"
#include "tests/desktop_recorder.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;
using testing::CompanionStandin;

bool servicesRunning() { return std::getenv("DISPLAY") && std::getenv("TAVIX_SERVICES_DIR"); }

// Runs an asynchronous call to its answer on the main context.
template <typename T, typename Call>
std::optional<T> await(Call call, std::chrono::milliseconds timeout = 30s) {
  std::optional<T> out;
  call([&](T value) { out = std::move(value); });
  MainThread::runUntil([&] { return out.has_value(); }, timeout);
  return out;
}

VelkWalk walkUntil(AxCompanionApp& app, int pid, const WalkOptions& options,
                   const std::function<bool(const VelkWalk&)>& done) {
  // A busy machine may take a while to start the app and put it on the bus.
  VelkWalk last;
  for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    last = *await<VelkWalk>([&](auto fn) { app.walk(pid, options, fn); });
    if (done(last)) break;
    MainThread::runUntil([] { return false; }, 100ms);
  }
  return last;
}

bool micUsedBy(const PulseMicUsers& mic, const std::string& id, bool used) {
  return MainThread::runUntil([&] { return mic.current().contains(id) == used; }, 10s);
}

// The application in front, as the hang-up's log names it.
TEST(AxCompanionApp, TellsWhichApplicationIsInFront) {
  if (!servicesRunning()) GTEST_SKIP() << "needs the test services (tests/services.sh run -- ...)";
  testing::TempDir dir;
  CompanionStandin standin(dir / "standin.out", "fakemic");
  AtspiAccessibility ax;
  int front = 0;
  AxCompanionApp app(ax, CompanionStandin::appId, {}, [&] { return front; });
  EXPECT_EQ(app.frontApp(), "") << "the window system does not tell";
  front = static_cast<int>(getpid());
  EXPECT_EQ(app.frontApp(), "com.orvanesoft.vendrel-dashboard");
  front = standin.pid();
  EXPECT_EQ(app.frontApp(), CompanionStandin::appId);
}

TEST(AxCompanionApp, FindsPressesAndFollowsTheStandinsVoiceCall) {
  if (!servicesRunning()) GTEST_SKIP() << "needs the test services (tests/services.sh run -- ...)";
  testing::TempDir dir;
  // Installed before anything in this process reads the installed applications.
  CompanionStandin standin(dir / "standin.out", "fakemic");
  PulseMicUsers mic({"companion test", "org.tavix.test"});
  AtspiAccessibility ax;
  AxCompanionApp app(ax, CompanionStandin::appId);

  EXPECT_TRUE(app.trusted());
  ASSERT_TRUE(MainThread::runUntil([&] { return app.running() == standin.pid(); }, 10s)) << standin.output();

  const WalkOptions startWalk{.forceFlags = true, .stopOnLive = true, .stopOnStart = true, .budget = 1.5};
  const VelkWalk idle = walkUntil(app, standin.pid(), startWalk, [](const VelkWalk& w) { return !w.buttons.empty(); });
  ASSERT_EQ(idle.labels(), std::vector<std::string>{"Start voice chat"}) << standin.output();
  EXPECT_EQ(idle.live(), nullptr);
  EXPECT_TRUE(*await<bool>([&](auto fn) { app.hasWindow(standin.pid(), fn); }));
  EXPECT_EQ(await<std::optional<std::string>>([&](auto fn) { app.recheck(idle.buttons[0].element, fn); }).value(),
            "Start voice chat");

  EXPECT_EQ(await<int>([&](auto fn) { app.press(idle.buttons[0].element, fn); }), AxError::success);
  ASSERT_TRUE(standin.waitFor("recording")) << standin.output();
  EXPECT_TRUE(micUsedBy(mic, CompanionStandin::appId, true)) << "the stand-in's stream is known by the app's id";

  const WalkOptions pollWalk{.stopOnLive = true, .budget = 1.0};
  const VelkWalk call = walkUntil(app, standin.pid(), pollWalk, [](const VelkWalk& w) { return w.live(); });
  ASSERT_NE(call.live(), nullptr) << ::testing::PrintToString(call.labels());
  EXPECT_EQ(call.live()->label, "Hang up");
  EXPECT_EQ(await<std::optional<std::string>>([&](auto fn) { app.recheck(call.live()->element, fn); }).value(),
            "Hang up");

  EXPECT_EQ(await<int>([&](auto fn) { app.press(call.live()->element, fn); }), AxError::success);
  ASSERT_TRUE(standin.waitFor("stopped")) << standin.output();
  EXPECT_TRUE(micUsedBy(mic, CompanionStandin::appId, false));

  standin.stop();
  // The process list may still show it for a moment after it is gone.
  EXPECT_TRUE(MainThread::runUntil([&] { return app.running() == std::nullopt; }, 30s));
  EXPECT_NE(await<int>([&](auto fn) { app.press(call.live()->element, fn); }), AxError::success)
      << "a button of a process that is gone does not press";
}

}  // namespace
}  // namespace tavix

namespace tavix {
namespace {

TEST(AxCompanionApp, OpensItsLinksInTheAppAndLaunchesIt) {
  if (!servicesRunning()) GTEST_SKIP() << "needs the test services (tests/services.sh run -- ...)";
  const testing::DesktopRecorder apps({{"com.vexilon.murn.desktop", "murn", "Vendrel", {"x-scheme-handler/vendrel"}}});
  AtspiAccessibility ax;
  AxCompanionApp app(ax, CompanionStandin::appId);

  EXPECT_TRUE(app.open("vendrel://app/v1/agent?id=agent%20one")) << "the app handles its own scheme";
  EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{"murn vendrel://app/v1/agent?id=agent%20one"});
  EXPECT_TRUE(app.launch());
  EXPECT_EQ(apps.waitFor(2), (std::vector<std::string>{"murn vendrel://app/v1/agent?id=agent%20one", "murn "}));
}

TEST(AxCompanionApp, TellsWhichAppsWindowBecomesActiveAndActivatesOnX11) {
  if (!servicesRunning()) GTEST_SKIP() << "needs the test services (tests/services.sh run -- ...)";
  testing::TempDir dir;
  AtspiAccessibility ax;
  AxCompanionApp app(ax, CompanionStandin::appId, X11Windows::activate);
  std::vector<int> active;
  app.onActivated([&](int pid) { active.push_back(pid); });
  // Each window in front in turn, whatever the window manager does with new windows.
  const auto toFront = [&app](int pid) {
    // Until its window is up: a busy machine may take a while to map it.
    for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      app.activate(pid);
      if (MainThread::runUntil([&] { return X11Windows::activePid() == pid; }, 200ms)) return true;
    }
    return false;
  };
  CompanionStandin first(dir / "first.out");
  ASSERT_TRUE(toFront(first.pid()));
  CompanionStandin second(dir / "second.out");
  // The second in front, told so, and still in front a moment later: a window
  // manager under load may act on an earlier request after a later one.
  const auto frontAndTold = [&](int pid) {
    for (int i = 0; i < 10; ++i) {
      if (!toFront(pid)) continue;
      MainThread::runUntil([&] { return !active.empty() && active.back() == pid; }, 1s);
      MainThread::runUntil([] { return false; }, 300ms);  // and the bus's late events
      if (!active.empty() && active.back() == pid && X11Windows::activePid() == pid) return true;
    }
    return false;
  };
  ASSERT_TRUE(frontAndTold(second.pid())) << ::testing::PrintToString(active);
  active.clear();
  // As before a press: the app's tree has been walked.
  walkUntil(app, first.pid(), {.stopOnStart = true}, [](const VelkWalk& w) { return !w.buttons.empty(); });

  EXPECT_TRUE(app.activate(first.pid()));
  // The window manager may drop a request made right after another window came forward.
  EXPECT_TRUE(toFront(first.pid()));
  // Each change of the app in front is told once, and the last one told is
  // the app now in front. On the way the focus may pass through another of
  // the test's windows once more (a window manager under load may still act
  // on an earlier request; toFront asks again until its window is in front),
  // and that change is told too.
  const std::vector<int> ours{first.pid(), second.pid()};
  const auto told = [&](int pid) {
    MainThread::runUntil([&] { return !active.empty() && active.back() == pid; }, 30s);
    MainThread::runUntil([] { return false; }, 300ms);  // and nothing more: one change, one report
    return !active.empty() && active.back() == pid && X11Windows::activePid() == pid &&
           std::adjacent_find(active.begin(), active.end()) == active.end() &&
           std::ranges::all_of(active, [&](int p) { return p == pid || std::ranges::count(ours, p) > 0; });
  };
  EXPECT_TRUE(told(first.pid())) << ::testing::PrintToString(active) << " first " << first.pid() << " second "
                                 << second.pid() << " now " << X11Windows::activePid();

  // A window whose app is not on the accessibility bus at all.
  active.clear();
  CompanionStandin hidden(dir / "hidden.out", "", false);
  ASSERT_TRUE(toFront(hidden.pid()));
  EXPECT_TRUE(told(hidden.pid())) << ::testing::PrintToString(active) << " hidden " << hidden.pid() << " now "
                                  << X11Windows::activePid();
  EXPECT_FALSE(app.activate(999999)) << "no window of such a process";
}

}  // namespace
}  // namespace tavix

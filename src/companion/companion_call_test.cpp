#include "companion/companion_call.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "companion/fake_companion_app.h"
#include "platform/fake_scheduler.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using Lines = std::vector<std::string>;

// The companion app, the microphone, the dashboard window and the page, in
// virtual time.
struct World {
  FakeScheduler clock;
  FakeCompanionApp app{clock};
  Scheduler::TimePoint start = clock.now();
  std::vector<std::pair<std::string, double>> states;  // sent, with seconds since start
  Lines toasts;
  bool tavixActive = true, tavixFull = false;
  int reasserts = 0;
  std::string agentId;
  testing::LogTail log;
  CompanionCall call{
      {&clock,
       &app,
       [this](const std::string& type, const nlohmann::json& data) {
         if (type == "velkCallState") states.emplace_back(data["state"], seconds());
         if (type == "toast") toasts.push_back(data["text"]);
       },
       [this] { return app.micLive ? std::set<std::string>{"com.vexilon.murn"} : std::set<std::string>{}; },
       [this] { return agentId; },
       {[this] { return tavixActive; }, [this] { return tavixFull; }, [this] { ++reasserts; }}}};

  double seconds() const { return std::chrono::duration<double>(clock.now() - start).count(); }
  void run(double s) { clock.advance(s); }
  // Seconds from the first state sent to the last.
  double span() const { return states.empty() ? 0 : states.back().second - states.front().second; }
  Lines stateNames() const {
    Lines out;
    for (const auto& s : states) out.push_back(s.first);
    return out;
  }
  // The call's log lines, without "voice: ".
  Lines lines() const {
    Lines out;
    for (auto& l : log.lines("voice: ")) out.push_back(l.substr(7));
    return out;
  }
  // A running companion whose call this dashboard started, now live.
  void inCall() {
    app.pid = 100;
    app.labels = {"Start voice chat"};
    call.trigger();
    run(3);
    ASSERT_EQ(call.state(), "incall");
    states.clear();
    log.mark();
  }
};

// Every line of `want` starts a line of `got`, in order.
::testing::AssertionResult inOrder(const Lines& got, const Lines& want) {
  std::size_t at = 0;
  for (const auto& w : want) {
    while (at < got.size() && !got[at].starts_with(w)) ++at;
    if (at == got.size()) {
      std::string all;
      for (const auto& g : got) all += "\n  " + g;
      return ::testing::AssertionFailure() << "no line starting \"" << w << "\" in order in:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// Walks of the start flow (the pre-cache walks with a shorter budget).
int startWalks(const World& w) {
  return static_cast<int>(
      std::count_if(w.app.walks.begin(), w.app.walks.end(), [](const WalkOptions& o) { return o.budget == 1.5; }));
}

struct Scenario {
  const char* name;
  std::function<void(World&)> setup;  // the world, up to the first press
  std::vector<double> pressesAt;      // TALK presses, seconds after setup
  double runFor;
  Lines states;  // sent after setup, in order
  Lines toasts;
  Lines lines;  // log lines starting so, in order
  std::function<void(World&)> check = [](World&) {};
};

TEST(CompanionCall, TalkPressScenarios) {
  const std::vector<Scenario> scenarios = {
      {"app not installed: said at once, with why Talk called it, and the next press is heard",
       [](World& w) { w.app.installed = false; },
       {0, 1},
       10,
       {"connecting", "idle", "connecting", "idle"},
       {"Vendrel isn't installed, so Talk couldn't call it. Talk calls Vendrel while the voice integration is off "
        "(Settings › Voice) or when Shift is held.",
        "Vendrel isn't installed, so Talk couldn't call it. Talk calls Vendrel while the voice integration is off "
        "(Settings › Voice) or when Shift is held."},
       {"Route A — toggling Vendrel voice chat via AT-SPI (accessibility trusted=true)",
        "START — Vendrel is not installed"},
       [](World& w) {
         EXPECT_EQ(w.app.launches, 2);
         EXPECT_EQ(w.states[1].second, 0) << "Calling… shown for an app that can't start";
         EXPECT_TRUE(w.app.walks.empty());
       }},
      {"app installed but never starting: twelve steps 0.5 s apart",
       [](World& w) { w.app.launchSeconds = 1e9; },
       {0},
       10,
       {"connecting", "idle"},
       {"Vendrel is not running."},
       {},
       [](World& w) {
         EXPECT_EQ(w.app.launches, 1);
         EXPECT_NEAR(w.states.back().second, 5.5, 1e-6);
       }},
      {"app launched by the press, start found, mic live 0.3 s after",
       [](World& w) {
         w.app.labels = {"Start voice chat"};
         w.app.launchPid = 7;
       },
       {0},
       4,
       {"connecting", "connecting", "incall"},
       {},
       {"Route A pressed 'Start voice chat' in Vendrel (AXError=0) via walk 50 ms at +1",
        "Vendrel call live (mic, 0.25 s poll)"},
       [](World& w) {
         EXPECT_EQ(w.app.launches, 1);
         EXPECT_TRUE(w.call.startedFromTavix());
         EXPECT_TRUE(w.app.walks[0].forceFlags && w.app.walks[0].stopOnStart && w.app.walks[0].budget == 1.5);
         EXPECT_FALSE(w.app.walks.back().stopOnStart) << "the first in-call heavy tick walks for Hang up";
       }},
      {"hang-up button shown but mic never used: live by a walk within 2 s",
       [](World& w) {
         w.app.pid = 1;
         w.app.labels = {"Start voice chat"};
         w.app.micDelay = 1e9;
       },
       {0},
       2.5,
       {"connecting", "connecting", "incall"},
       {},
       {"Route A pressed", "Vendrel call live"},
       [](World& w) { EXPECT_LE(w.states.back().second, 2.3); }},
      {"no mic and no Hang up for 10 s: idle and the toast",
       [](World& w) {
         w.app.pid = 1;
         w.app.labels = {"Start voice chat"};
         w.app.onPress = [](const std::string&) {};
       },
       {0},
       12,
       {"connecting", "connecting", "idle"},
       {"Vendrel's call did not start within 10 seconds — check Vendrel."},
       {"Route A pressed", "Vendrel call did not start within 10 s"}},
      {"a cached start button that fails leads to a fresh walk; its failed press still counts",
       [](World& w) {
         w.app.pid = 1;
         w.app.labels = {"Start voice chat"};
         w.call.precacheStart("Tavix active");
         w.run(1);
         w.app.pressCode["Start voice chat"] = AxError::failure;
       },
       {0},
       12,
       {"connecting", "connecting", "idle"},
       {"Vendrel's call did not start within 10 seconds — check Vendrel."},
       {"Route A pressed 'Start voice chat' in Vendrel (AXError=-25200) via cached",
        "Route A pressed 'Start voice chat' in Vendrel (AXError=-25200) via walk 50 ms",
        "Vendrel call did not start within 10 s"}},
      {"no start button after sixteen attempts",
       [](World& w) { w.app.pid = 1; },
       {0},
       15,
       {"connecting", "idle"},
       {"Could not find Vendrel's voice button — open your agent's chat in Vendrel, then tap TALK again."},
       {"Route A could not locate 'Start voice chat' button in Vendrel"},
       [](World& w) { EXPECT_EQ(startWalks(w), 16); }},
      {"the watchdog releases a start flow stuck without a poll; its later steps are dropped",
       [](World& w) {
         w.app.pid = 1;
         w.app.walkSeconds = 1.5;
       },
       {0},
       40,
       {"connecting", "idle"},
       {},
       {"TALK tap watchdog — nothing finished in 20 s; releasing the tap"},
       [](World& w) {
         EXPECT_NEAR(w.span(), 20, 1e-6);
         EXPECT_LT(startWalks(w), 12) << "no walk after the watchdog";
         EXPECT_FALSE(w.call.pollRunning());
       }},
      {"no window: the agent's chat reopened through its link, id percent-encoded",
       [](World& w) {
         w.app.pid = 1;
         w.app.window = false;
         w.app.labels = {"Start voice chat"};
         w.agentId = "  agent 7/x ";
       },
       {0},
       1,
       {"connecting", "connecting", "incall"},
       {},
       {"START — Vendrel has no window; reopening it in the background now (attempt 1)",
        "Vendrel voice button not found; reopening its window in the background"},
       [](World& w) { EXPECT_EQ(w.app.opened, Lines{"vendrel://app/v1/agent?id=agent%207%2Fx"}); }},
      {"the user started the call by hand: the start walk hangs up instead, silently",
       [](World& w) {
         w.app.pid = 1;
         w.app.labels = {"Hang up"};
         w.app.micLive = true;
       },
       {0},
       2,
       {"connecting", "ending", "idle"},
       {"Ended Vendrel voice call."},
       {"TALK tap found a live Vendrel call — hanging up instead of starting",
        "Route A pressed 'Hang up' in Vendrel (AXError=0) via silent at",
        "hang-up SILENT OK — Hang up pressed with zero "
        "Vendrel activation (via silent, front=org.example.editor, "},
       [](World& w) { EXPECT_EQ(w.reasserts, 0); }},
      {"a second press while one runs is ignored",
       [](World& w) {
         w.app.pid = 1;
         w.app.labels = {"Start voice chat"};
       },
       {0, 0.02},
       1,
       {"connecting", "connecting", "incall"},
       {},
       {"TALK tap ignored — TALK press already in progress (single-flight, no second attempt)"},
       [](World& w) { EXPECT_EQ(w.app.presses.size(), 1u); }},
      {"a press while connecting starts the start flow again",
       [](World& w) {
         w.app.pid = 1;
         w.app.labels = {"Start voice chat"};
         w.app.onPress = [](const std::string&) {};
       },
       {0, 1},
       1.5,
       {"connecting", "connecting", "connecting", "connecting"},
       {},
       {},
       [](World& w) {
         EXPECT_EQ(w.app.presses, (Lines{"Start voice chat", "Start voice chat"}));
       }},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    World w;
    s.setup(w);
    w.states.clear();
    w.log.mark();
    double at = 0;
    for (const double press : s.pressesAt) {
      w.run(press - at);
      at = press;
      w.call.trigger();
    }
    w.run(s.runFor - at);
    EXPECT_EQ(w.stateNames(), s.states);
    EXPECT_EQ(w.toasts, s.toasts);
    EXPECT_TRUE(inOrder(w.lines(), s.lines));
    s.check(w);
  }
}

TEST(CompanionCall, HangUpScenarios) {
  const std::vector<Scenario> scenarios = {
      {"the Hang up remembered by the poll is pressed at once",
       [](World&) {},
       {0},
       1,
       {"ending", "idle"},
       {"Ended Vendrel voice call."},
       {"Route A pressed 'Hang up' in Vendrel (AXError=0) via silent (cached)", "hang-up SILENT OK"},
       [](World& w) {
         EXPECT_EQ(w.app.walks.size(), 0u) << "no walk needed";
         EXPECT_FALSE(w.call.pollRunning());
       }},
      {"the call already ended: told so, the front stays",
       [](World& w) {
         w.app.labels = {};
         w.app.micLive = false;
         w.app.forget();
       },
       {0},
       1,
       {"ending", "idle"},
       {"Vendrel voice call ended."},
       {"hang-up — call already ended before Tavix pressed Hang up (escalated=false) at +"},
       [](World& w) { EXPECT_EQ(w.reasserts, 0); }},
      {"the app quit: the call is over",
       [](World& w) { w.app.quit(); },
       {0},
       0.5,
       {"ending", "idle"},
       {},
       {"hang-up — Vendrel is not running; call over"}},
      {"three failed presses, then the call goes on",
       [](World& w) { w.app.pressCode["Hang up"] = AxError::failure; },
       {0},
       3,
       {"ending", "incall"},
       {"Couldn't end the call — end it in Vendrel."},
       {"Route A pressed 'Hang up' in Vendrel (AXError=-25200) via silent (cached)",
        "Route A pressed 'Hang up' in Vendrel (AXError=-25200) via silent at",
        "Route A pressed 'Hang up' in Vendrel (AXError=-25200) via silent at",
        "hang-up — Hang up press failed 3 times; stopping (no press loop)"},
       [](World& w) {
         EXPECT_EQ(w.app.presses.size(), 4u) << "the start press and three hang-up presses";
         EXPECT_TRUE(w.call.pollRunning());
       }},
      {"Hang up out of reach: escalate once, Hang up found with the app in front, the front given back",
       [](World& w) {
         w.app.labels = {};
         w.app.forget();
         w.app.onActivate = [&w] { w.app.labels = {"Hang up"}; };
       },
       {0},
       2,
       {"ending", "idle"},
       {"Ended Vendrel voice call."},
       {"hang-up quick escalate — first silent miss, escalate immediately (any window mode, no Hang up cache); Tavix "
        "full screen=false, Vendrel window off screen=false, full screen=false, walk 50 ms, buttons seen: [] at +",
        "hang-up escalate — Hang up not reachable silently after 1 tries (hard-case=true); activating Vendrel once",
        "Route A pressed 'Hang up' in Vendrel (AXError=0) via escalate",
        "hang-up return-to-Tavix (once, after escalate)"},
       [](World& w) {
         EXPECT_EQ(w.app.activations, std::vector<int>{100});
         EXPECT_EQ(w.reasserts, 1);
       }},
      {"the dashboard in full screen and the app off screen: the hard case",
       [](World& w) {
         w.app.labels = {"Start voice chat"};
         w.app.forget();
         w.app.window = false;
         w.tavixFull = true;
         w.app.onActivate = [&w] { w.app.labels = {"Hang up"}; };
       },
       {0},
       2,
       {"ending", "idle"},
       {"Ended Vendrel voice call."},
       {"hang-up hard-case — escalate immediately (Tavix FS / VR off-screen, no Hang up cache); Vendrel window off "
        "screen=true, full screen=false, walk 50 ms, buttons seen: [\"Start voice chat\"] at +"},
       [](World& w) { EXPECT_TRUE(w.app.walks[0].checkFullScreen && w.app.walks[0].forceFlags); }},
      {"never reachable: one tree rebuild after 8 polls, the final miss after 20, the front given back",
       [](World& w) {
         w.app.labels = {};
         w.app.forget();
       },
       {0},
       10,
       {"ending", "incall"},
       {"Couldn't end the call — end it in Vendrel."},
       {"hang-up escalate", "hang-up hard-case — no Hang up after 8 polls with Vendrel in front; one AX rebuild at +",
        "hang-up final miss — no Hang up after escalate (1 silent + 20 polls); buttons seen: []",
        "hang-up return-to-Tavix (once, final miss)"},
       [](World& w) {
         EXPECT_EQ(w.app.refreshes, 1);
         EXPECT_EQ(w.app.activations.size(), 1u);
         EXPECT_TRUE(w.call.pollRunning());
         EXPECT_LT(w.span(), 20) << "escalation ends before the watchdog";
       }},
      {"escalation slower than the watchdog while the call goes on: the final-miss path",
       [](World& w) {
         w.app.labels = {};
         w.app.forget();
         w.app.walkSeconds = 1.5;
       },
       {0},
       30,
       {"ending", "incall"},
       {"Couldn't end the call — end it in Vendrel."},
       {"TALK tap watchdog — nothing finished in 20 s; releasing the tap",
        "hang-up final miss — watchdog after 1 silent + ", "hang-up return-to-Tavix (once, final miss)"},
       [](World& w) { EXPECT_NEAR(w.span(), 20, 1e-6); }},
      {"escalation slower than the watchdog and the call ended meanwhile: idle, never incall",
       [](World& w) {
         w.app.labels = {};
         w.app.forget();
         w.app.walkSeconds = 1.5;
         w.app.onActivate = [&w] { w.clock.after(18.45, [&w] { w.app.micLive = false; }); };
       },
       {0},
       30,
       {"ending", "idle"},
       {"Vendrel voice call ended."},
       {"TALK tap watchdog", "hang-up — call ended while Tavix was ending it (escalated=true)",
        "hang-up return-to-Tavix (once, call already ended)"},
       [](World& w) { EXPECT_NEAR(w.span(), 20, 1e-6); }},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    World w;
    w.inCall();
    w.app.walks.clear();
    s.setup(w);
    w.states.clear();
    w.log.mark();
    w.call.trigger();
    w.run(s.runFor);
    EXPECT_EQ(w.stateNames(), s.states);
    EXPECT_EQ(w.toasts, s.toasts);
    EXPECT_TRUE(inOrder(w.lines(), s.lines));
    s.check(w);
  }
}

TEST(CompanionCall, PollFollowsTheCallToItsEnd) {
  {
    SCOPED_TRACE("mic stops and two walks in a row miss Hang up; one miss then a hit resets");
    World w;
    w.inCall();
    w.app.micLive = false;
    w.app.labels = {};
    w.run(1.0);
    EXPECT_EQ(w.call.state(), "incall") << "one miss";
    w.app.labels = {"Hang up"};
    w.run(1.0);
    w.app.labels = {};
    w.run(1.0);
    EXPECT_EQ(w.call.state(), "incall") << "the hit reset the count";
    w.run(1.0);
    EXPECT_EQ(w.call.state(), "idle");
    EXPECT_TRUE(inOrder(w.lines(), {"Vendrel call ended"}));
    EXPECT_FALSE(w.call.pollRunning());
  }
  {
    SCOPED_TRACE("mic in use, no Hang up found nor remembered: one silent rebuild per call");
    World w;
    w.app.pid = 1;
    w.app.labels = {"Start voice chat"};
    w.app.onPress = [&w](const std::string&) { w.app.micLive = true; };
    w.call.trigger();
    w.run(30);
    EXPECT_EQ(w.call.state(), "incall");
    EXPECT_EQ(w.app.refreshes, 1);
    EXPECT_TRUE(inOrder(w.lines(), {"in call, no Hang up cached — rebuilding Vendrel AX tree silently once "
                                    "(pre-cache, no activation)"}));
    const auto walks = w.app.walks.size();
    w.run(16);
    EXPECT_EQ(w.app.walks.size(), walks + 4) << "a walk every 4 s while the mic is in use";
  }
  {
    SCOPED_TRACE("the app quits during the call");
    World w;
    w.inCall();
    w.app.quit();
    w.run(1.0);
    EXPECT_EQ(w.stateNames(), Lines{"idle"});
    EXPECT_TRUE(inOrder(w.lines(), {"Vendrel call ended (Vendrel not running)"}));
  }
  {
    SCOPED_TRACE("a slow walk is logged");
    World w;
    w.inCall();
    w.app.walkSeconds = 1.2;
    w.app.micLive = false;
    w.run(3);
    EXPECT_TRUE(inOrder(w.lines(), {"in-call AX walk took 1200 ms (off main thread)"}));
  }
}

TEST(CompanionCall, StartButtonPrecacheRule) {
  World w;
  w.app.pid = 1;
  w.app.labels = {"Start voice chat"};
  w.call.precacheStart("Tavix active");
  w.call.precacheStart("Tavix active");
  w.run(1);
  EXPECT_EQ(w.app.walks.size(), 1u) << "twice within 30 s walks once";
  EXPECT_TRUE(w.app.walks[0].forceFlags) << "the first walk of a process asks for its tree";
  EXPECT_TRUE(w.app.walks[0].stopOnStart && w.app.walks[0].stopOnLive && w.app.walks[0].budget == 1.0);
  w.app.pid = 2;
  w.call.precacheStart("Tavix active");
  w.run(1);
  EXPECT_EQ(w.app.walks.size(), 2u) << "a button of an earlier process is looked up again";

  w.call.sendState("idle");
  w.run(0.5);
  w.call.sendState("idle");
  w.run(3);
  EXPECT_EQ(w.app.walks.size(), 3u) << "two idles 0.5 s apart: the second pre-cache is skipped";
  EXPECT_TRUE(inOrder(w.lines(), {"Start voice chat cached while idle (Tavix active, walk 50 ms)",
                                  "Start voice chat cached while idle (call ended, walk 50 ms)"}));

  w.app.isTrusted = false;
  w.call.sendState("idle");
  w.run(40);
  w.call.precacheStart("Tavix active");
  w.run(1);
  EXPECT_EQ(w.app.walks.size(), 3u) << "never without accessibility";
  w.call.trigger();
  EXPECT_EQ(w.toasts.size(), 1u);
  EXPECT_EQ(w.call.state(), "idle");
}

TEST(CompanionCall, DashboardTakesTheFrontBackOnceRightAfterTalk) {
  struct Case {
    const char* what;
    bool tavixFront;
    double after;    // seconds after the start press
    bool companion;  // the activated app is the companion
    int reasserts;
  };
  const std::vector<Case> cases = {
      {"companion grabs the front within the window", true, 0.5, true, 1},
      {"another app: the window ends without a reassert", true, 0.5, false, 0},
      {"too late", true, 1.2, true, 0},
      {"the press was made while the dashboard was not in front", false, 0.5, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.tavixActive = c.tavixFront;
    w.app.pid = 100;
    w.app.labels = {"Start voice chat"};
    w.call.trigger();
    w.run(0.07);  // the walk and the press have answered
    ASSERT_EQ(w.app.presses.size(), 1u);
    w.run(c.after - 0.07);
    w.app.windowActivated(c.companion ? 100 : 555);
    w.app.windowActivated(100);  // at most once
    EXPECT_EQ(w.reasserts, c.reasserts);
    if (c.reasserts) {
      EXPECT_TRUE(inOrder(w.lines(), {"Vendrel took the front right after TALK; giving it back to Tavix once"}));
    }
  }
}

// A second press soon after the first gets its own keep-front window, whole:
// the first window's end does not cut it short.
TEST(CompanionCall, ASecondPressKeepsItsOwnFrontWindow) {
  World w;
  w.app.pid = 100;
  w.app.labels = {"Start voice chat"};
  w.app.onPress = nullptr;  // the call stays "connecting"
  w.call.trigger();
  w.run(0.8);
  ASSERT_EQ(w.app.presses.size(), 1u);
  ASSERT_EQ(w.call.state(), "connecting");
  w.call.trigger();
  w.run(0.1);
  ASSERT_EQ(w.app.presses.size(), 2u);
  w.run(0.6);  // 1.5 s after the first press, 0.7 s after the second
  w.app.windowActivated(100);
  EXPECT_EQ(w.reasserts, 1);
}

}  // namespace
}  // namespace tavix

#include "companion/voice_buttons.h"

#include <gtest/gtest.h>

#include "platform/fake_accessibility.h"

namespace tavix {
namespace {

using Fake = FakeAccessibility;

TEST(VoiceButtons, MatchReadsDescriptionThenTitleThenHelpExactlyOnButtonsAndPromptSendClasses) {
  struct Case {
    const char* what;
    std::string role;
    std::vector<std::string> classes;
    AxTexts texts;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {"title in capitals with blanks", "push button", {}, {"  START VOICE CHAT \n", "", ""}, "START VOICE CHAT"},
      {"description before title", "push button", {}, {"Hang up", "End call", ""}, "End call"},
      {"unmatched description falls to title", "push button", {}, {"end voice chat", "Send", ""}, "end voice chat"},
      {"help last", "push button", {}, {"Send", "", "Hang up"}, "Hang up"},
      {"group with a prompt-send class", "panel", {"x", "murn-prompt-send--live"}, {"", "", "Hang up"}, "Hang up"},
      {"group without the class", "panel", {"prompt"}, {"Hang up", "", ""}, std::nullopt},
      {"a further word", "push button", {}, {"Hang up now", "", ""}, std::nullopt},
      {"other label", "push button", {}, {"Send", "Attach", ""}, std::nullopt},
  };
  Fake tree;
  for (const auto& c : cases) {
    auto n = Fake::node(c.role, c.texts, c.classes);
    const auto found = VoiceButtons::match(tree, n);
    ASSERT_EQ(found.has_value(), c.label.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->label, *c.label) << c.what;
      EXPECT_EQ(found->element.get(), n.get()) << c.what;
    }
  }
  EXPECT_TRUE(VoiceButtons::labelIsLive(" END CALL "));
  EXPECT_FALSE(VoiceButtons::labelIsLive("Start voice chat"));
}

// An application with a start and a hang-up button, the start one reachable
// twice (as a window's child and again under a second path to the same node).
struct Companion {
  Fake tree;
  Fake::NodeRef app = Fake::node("application");
  Fake::NodeRef window = Fake::add(app, Fake::node("frame"));
  Fake::NodeRef start;
  Fake::NodeRef hangUp;
  Companion() {
    auto panel = Fake::add(window, Fake::node("panel"));
    start = Fake::add(panel, Fake::button("Start voice chat"));
    Fake::add(start, Fake::button("Hang up"));  // inside a matched button: never visited
    Fake::add(window, start);                   // the same element by a second path
    hangUp = Fake::add(Fake::add(window, Fake::node("panel")), Fake::button("Hang up"));
    tree.apps[42] = app;
  }
  VelkWalk walk(
      WalkOptions options, const VoiceButtons::Seconds& now = [] { return 0.0; }) {
    return VoiceButtons::walk(tree, 42, options, now);
  }
};

TEST(VoiceButtons, WalkListsEachButtonOnceAndHonoursItsEarlyStops) {
  Companion c;
  const VelkWalk all = c.walk({.budget = 1.0});
  EXPECT_EQ(all.labels(), (std::vector<std::string>{"Start voice chat", "Hang up"}));
  ASSERT_NE(all.live(), nullptr);
  EXPECT_EQ(all.live()->element.get(), c.hangUp.get());
  EXPECT_TRUE(all.running);

  EXPECT_EQ(c.walk({.stopOnStart = true}).labels(), std::vector<std::string>{"Start voice chat"});
  EXPECT_EQ(c.walk({.stopOnLive = true}).labels(), (std::vector<std::string>{"Start voice chat", "Hang up"}))
      << "only a live button stops a walk that stops on live";

  Fake::add(c.window, Fake::button("End call"));
  EXPECT_EQ(c.walk({.stopOnLive = true}).labels(), (std::vector<std::string>{"Start voice chat", "Hang up"}));
}

TEST(VoiceButtons, WalkStopsAtDepthAndDeadline) {
  Fake tree;
  auto app = tree.apps[7] = Fake::node("application");
  auto at = app;
  std::vector<Fake::NodeRef> chain;
  for (int depth = 1; depth <= 34; ++depth) chain.push_back(at = Fake::add(at, Fake::node("panel")));
  chain[31]->children.push_back(Fake::button("Hang up"));  // depth 33
  EXPECT_TRUE(VoiceButtons::walk(tree, 7, {}, [] { return 0.0; }).buttons.empty());
  EXPECT_EQ(chain[31]->reads, 1) << "depth 32 is read";
  EXPECT_EQ(chain[32]->reads, 0) << "depth 33 is never read";
  chain[30]->children.push_back(Fake::button("Hang up"));  // depth 32
  EXPECT_EQ(VoiceButtons::walk(tree, 7, {}, [] { return 0.0; }).labels(), std::vector<std::string>{"Hang up"});

  // Each look at the clock costs 0.1 s: a 1.0 s budget visits about ten elements.
  const int near = chain[4]->reads, far = chain[12]->reads;
  double t = 0;
  const VelkWalk slow = VoiceButtons::walk(tree, 7, {.budget = 1.0}, [&] { return t += 0.1; });
  EXPECT_TRUE(slow.buttons.empty());
  EXPECT_EQ(chain[4]->reads, near + 1);
  EXPECT_EQ(chain[12]->reads, far) << "past the deadline";
  EXPECT_GT(slow.seconds, 1.0);
}

TEST(VoiceButtons, ScreenStateComesFromTheAppsWindowsOnlyWhenAskedAndNoCallIsLive) {
  struct Case {
    std::vector<AxFrame> frames;
    bool offScreen, fullScreen;
    bool hasWindow;  // before a start: a window over 200 high, shown or not
  };
  const std::vector<Case> cases = {
      {{}, true, false, false},
      {{{800, 200, true, false}}, true, false, false},  // only short windows
      {{{800, 600, false, false}}, true, false, true},  // minimised or hidden: not reopened
      {{{800, 600, false, false}, {800, 201, true, false}}, false, false, true},
      {{{1280, 800, true, true}}, false, true, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Companion c;
    c.hangUp->texts.name = "Send";
    c.tree.windows[42] = cases[i].frames;
    const VelkWalk w = c.walk({.checkFullScreen = true});
    EXPECT_EQ(w.offScreen, cases[i].offScreen) << i;
    EXPECT_EQ(w.fullScreen, cases[i].fullScreen) << i;
    EXPECT_EQ(VoiceButtons::hasWindow(c.tree, c.tree.application(42)), cases[i].hasWindow) << i;
    const VelkWalk unasked = c.walk({});
    EXPECT_FALSE(unasked.offScreen || unasked.fullScreen) << i;
  }
  Companion live;
  live.tree.windows[42] = {};
  EXPECT_FALSE(live.walk({.checkFullScreen = true}).offScreen) << "a walk that found the call skips the check";
}

TEST(VoiceButtons, ForcedWalkAsksTheAppToRebuildAndAnAppOffTheBusHasNoButtons) {
  Companion c;
  c.walk({.forceFlags = true});
  c.walk({});
  EXPECT_EQ(c.tree.refreshes, 1);
  const VelkWalk none = VoiceButtons::walk(c.tree, 43, {.forceFlags = true}, [] { return 0.0; });
  EXPECT_TRUE(none.running);
  EXPECT_TRUE(none.buttons.empty());
}

}  // namespace
}  // namespace tavix

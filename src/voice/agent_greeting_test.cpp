/*
 * Checks the greeting texts and the rule against repeats. The first test reads single templates
 * straight from the table, while the others run the picker on a preferences file in a temporary
 * directory. They pass in their own draw function, which makes the choice predictable and records
 * how many candidates were offered.
 */
#include "voice/agent_greeting.h"

#include <gtest/gtest.h>

#include "platform/prefs.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

TEST(AgentGreeting, TemplatesTakeTheFormOfAddressAndTheDaypart) {
  struct Case {
    int hour;
    const char* callAs;
    std::size_t index;
    const char* text;
  } cases[] = {
      {9, "", 0, "At your service."},
      {9, "   ", 0, "At your service."},
      {9, "Sam", 2, "Welcome back, Sam. All systems are online."},
      {9, "Sam", 1, "What can I help you with, Sam?"},
      {11, "", 4, "Good morning. Where shall we begin?"},
      {12, "", 4, "Good afternoon. Where shall we begin?"},
      {17, "Sam", 4, "Good afternoon, Sam. Where shall we begin?"},
      {18, "", 4, "Good evening. Where shall we begin?"},
      {9, "Sam", 5, "Right here, Sam. What's on the cards?"},
      {9, "", 7, "Good to hear from you. What are we tackling?"},
      {9, "", 8, "Present and correct."},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentGreeting::templates(c.hour, c.callAs)[c.index], c.text);
}

TEST(AgentGreeting, NeverOpensTwiceWithTheSameTemplateAlsoAcrossRestarts) {
  testing::TempDir dir;
  Prefs prefs(dir / "prefs.json");
  // Always the first candidate: index 0, then 1 (0 is ruled out), then 0 again ...
  std::vector<std::size_t> offered;
  auto first = [&offered](std::size_t n) {
    offered.push_back(n);
    return std::size_t{0};
  };
  // Starts empty, so the first greeting passes the comparison.
  std::string previous;
  for (int run = 0; run < 3; ++run) {
    Prefs reopened(dir / "prefs.json");  // a fresh start reads the stored index
    GreetingPicker picker(reopened, first);
    for (int call = 0; call < 2; ++call) {
      const std::string greeting = picker.next("", 9);
      EXPECT_NE(greeting, previous);
      previous = greeting;
    }
  }
  // Nine are offered while nothing is stored, then eight each time. The indexes run 0, 1, 0, 1, 0,
  // 1, so the file ends with 1.
  EXPECT_EQ(offered, (std::vector<std::size_t>{9, 8, 8, 8, 8, 8}));
  EXPECT_EQ(Prefs(dir / "prefs.json").get(AgentGreeting::prefsKey), nlohmann::json(1));
}

TEST(AgentGreeting, AStoredIndexOutsideTheTemplatesRulesNoneOut) {
  // 9, -3 and the long integer are whole numbers out of range; the text, 2.5 and 1e15, which is
  // held as a floating-point value, are not integers to the JSON library.
  for (const nlohmann::json& stored : {nlohmann::json(9), nlohmann::json(-3), nlohmann::json("2"), nlohmann::json(2.5),
                                       nlohmann::json(1e15), nlohmann::json(1000000000000LL)}) {
    testing::TempDir dir;
    Prefs prefs(dir / "prefs.json");
    prefs.set(AgentGreeting::prefsKey, stored);
    std::size_t offered = 0;
    GreetingPicker picker(prefs, [&offered](std::size_t n) {
      offered = n;
      return n - 1;
    });
    EXPECT_EQ(picker.next("", 9), "Present and correct.") << stored;
    // The greeting alone would not show a mistake: had "2" been taken as index 2, the last of
    // eight candidates would still be template 8. The count of nine proves that none was ruled
    // out.
    EXPECT_EQ(offered, 9u) << stored;
  }
}

}  // namespace
}  // namespace tavix

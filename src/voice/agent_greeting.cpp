/*
 * Builds the greeting texts and picks one for each call. next() takes the previous index from
 * memory, or from the preferences on the first call of a run, and draws among the other templates.
 * The chosen index goes back to both places before the text is returned, so the following call can
 * rule it out.
 */
#include "voice/agent_greeting.h"

#include <ctime>
#include <random>
#include <vector>

#include "core/text.h"
#include "platform/prefs.h"

namespace tavix {

std::array<std::string, AgentGreeting::count> AgentGreeting::templates(int hour, const std::string& callAs) {
  const std::string name = Text::trim(callAs);
  const std::string suffix = name.empty() ? "" : ", " + callAs;
  // Hours 0 to 11 give morning, 12 to 17 afternoon and later ones evening.
  const std::string daypart = hour < 12 ? "morning" : hour < 18 ? "afternoon" : "evening";
  return {
      "At your service" + suffix + ".",
      "What can I help you with" + suffix + "?",
      "Welcome back" + suffix + ". All systems are online.",
      "Online and ready" + suffix + ".",
      "Good " + daypart + suffix + ". Where shall we begin?",
      "Right here" + suffix + ". What's on the cards?",
      "Standing by" + suffix + ".",
      "Good to hear from you" + suffix + ". What are we tackling?",
      "Present and correct" + suffix + ".",
  };
}

GreetingPicker::GreetingPicker(Prefs& prefs, Draw draw) : prefs_(prefs), draw_(std::move(draw)) {
  if (!draw_) {
    // The generator is seeded once per thread. Both bounds of the distribution are inclusive,
    // hence n - 1, and n must be at least 1.
    draw_ = [](std::size_t n) {
      static thread_local std::mt19937 random{std::random_device{}()};
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
  }
}

std::string GreetingPicker::next(const std::string& callAs, int hour) {
  int previous = last_;
  if (previous < 0) {
    const auto stored = prefs_.getShaped(
        AgentGreeting::prefsKey, [](const nlohmann::json& v) { return v.is_number_integer(); }, "a whole number");
    // An index outside the templates rules none out.
    const long long value = stored ? stored->get<long long>() : -1;
    // The range is checked before the cast, since a large stored number would not fit an int.
    previous = value >= 0 && value < static_cast<long long>(AgentGreeting::count) ? static_cast<int>(value) : -1;
  }
  std::vector<int> candidates;
  for (int i = 0; i < static_cast<int>(AgentGreeting::count); ++i) {
    if (i != previous) candidates.push_back(i);
  }
  // At most one of nine is left out, so the list is never empty. The remainder keeps a custom draw
  // in range: 9 with eight candidates gives position 1.
  const int chosen = candidates[draw_(candidates.size()) % candidates.size()];
  last_ = chosen;
  prefs_.set(AgentGreeting::prefsKey, chosen);
  return AgentGreeting::templates(hour, callAs)[static_cast<std::size_t>(chosen)];
}

int GreetingPicker::localHour() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour;
}

}  // namespace tavix

#pragma once
// The agent's opening line: nine templates, one drawn at random for each
// call but never the one the previous call opened with, also across
// restarts (the index is kept in the preferences).

#include <array>
#include <functional>
#include <string>

namespace tavix {

class Prefs;

namespace AgentGreeting {

inline constexpr const char* prefsKey = "tavix.voice.lastGreetingIndex";
inline constexpr std::size_t count = 9;

// The nine greetings for a local hour (0-23) and a form of address.
std::array<std::string, count> templates(int hour, const std::string& callAs);

}  // namespace AgentGreeting

class GreetingPicker {
 public:
  // draw(n) gives a uniform index below n.
  using Draw = std::function<std::size_t(std::size_t n)>;

  explicit GreetingPicker(Prefs& prefs, Draw draw = {});

  // Draws the next greeting for that hour and remembers its index.
  std::string next(const std::string& callAs, int hour);
  // The current local hour.
  static int localHour();

 private:
  Prefs& prefs_;
  Draw draw_;
  int last_ = -1;  // -1 until the first greeting of this run
};

}  // namespace tavix

#pragma once
// The window's size and state kept in the preferences between runs: an
// object with "width" and "height" (numbers) and "maximized" (true or false).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix {

class Prefs;

struct WindowFrame {
  int width = 0;
  int height = 0;
  bool maximized = false;

  // The frame stored under key; none when nothing is stored or the value has
  // another shape (the preferences report that once). A size outside what a
  // window can have reads as 0.
  static std::optional<WindowFrame> stored(const Prefs& prefs, const std::string& key);

  nlohmann::json record() const;
};

}  // namespace tavix

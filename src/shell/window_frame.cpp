#include "shell/window_frame.h"

#include "platform/prefs.h"

namespace tavix {
namespace {

using nlohmann::json;

constexpr double kLargest = 32767;  // the toolkit's and X's largest window side

bool fits(const json& frame) {
  if (!frame.is_object()) return false;
  for (const char* side : {"width", "height"}) {
    if (const auto it = frame.find(side); it != frame.end() && !it->is_number()) return false;
  }
  const auto maximized = frame.find("maximized");
  return maximized == frame.end() || maximized->is_boolean();
}

int side(const json& frame, const char* name) {
  const auto it = frame.find(name);
  if (it == frame.end()) return 0;
  const double value = it->get<double>();
  return value >= 1 && value <= kLargest ? static_cast<int>(value) : 0;
}

}  // namespace

std::optional<WindowFrame> WindowFrame::stored(const Prefs& prefs, const std::string& key) {
  const auto frame = prefs.getShaped(key, fits, "a window frame");
  if (!frame) return std::nullopt;
  return WindowFrame{side(*frame, "width"), side(*frame, "height"), frame->value("maximized", false)};
}

json WindowFrame::record() const { return {{"width", width}, {"height", height}, {"maximized", maximized}}; }

}  // namespace tavix

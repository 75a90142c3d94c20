#pragma once
// Where the dashboard window goes on a screen: centred, as large as the
// visible area allows, with a height-to-width ratio between 9:16 and 21:32.

namespace tavix {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

namespace ScreenPick {

// The frame centred in a screen's visible area.
Rect centred(const Rect& visible);

// The frame when there is no screen to measure.
inline constexpr Rect fallback{0, 0, 1366, 854};

}  // namespace ScreenPick
}  // namespace tavix

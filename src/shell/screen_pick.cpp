#include "shell/screen_pick.h"

#include <algorithm>
#include <cmath>

namespace tavix::ScreenPick {

Rect centred(const Rect& v) {
  const double ratio = std::clamp(v.height / std::max(v.width, 1.0), 0.5625, 0.65625);
  const double width = std::min(v.height / ratio, v.width);
  const double height = std::min(v.height, std::round(ratio * width));  // round() goes half away from zero
  return Rect{v.x + v.width / 2 - width / 2, v.y + v.height / 2 - height / 2, width, height};
}

}  // namespace tavix::ScreenPick

#include "shell/orb_motion.h"

#include <algorithm>
#include <cmath>

namespace tavix {
namespace {

constexpr double kSettled = 0.002;
constexpr int kStepsPerFrame = 2;

double clamped(const nlohmann::json& object, const char* key, double fallback, double lo, double hi) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

double level(float v) { return std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0; }

}  // namespace

OrbPlace orbPlaceFrom(const nlohmann::json& message) {
  OrbPlace place;
  place.x = clamped(message, "x", 0, -32767, 32767);
  place.y = clamped(message, "y", 0, -32767, 32767);
  place.width = clamped(message, "width", 0, 0, 4096);
  place.height = clamped(message, "height", 0, 0, 4096);
  auto shown = message.is_object() ? message.find("shown") : message.end();
  place.shown = shown != message.end() && shown->is_boolean() && shown->get<bool>() && place.width > 0 &&
                place.height > 0;
  auto colour = message.is_object() ? message.find("colour") : message.end();
  if (colour != message.end() && colour->is_array() && colour->size() == 3 &&
      std::all_of(colour->begin(), colour->end(), [](const auto& c) { return c.is_number(); })) {
    for (int i = 0; i < 3; ++i) {
      const double c = (*colour)[i].get<double>();
      place.rgb[i] = std::isfinite(c) ? std::clamp(c, 0.0, 255.0) : place.rgb[i];
    }
  }
  const nlohmann::json tuning = message.is_object() ? message.value("tuning", nlohmann::json()) : nlohmann::json();
  const OrbTuning d;
  place.tuning = {clamped(tuning, "attack", d.attack, 0, 1), clamped(tuning, "release", d.release, 0, 1),
                  clamped(tuning, "glowGain", d.glowGain, 0, 3), clamped(tuning, "shimmerGain", d.shimmerGain, 0, 3),
                  clamped(tuning, "rimGain", d.rimGain, 0, 1)};
  return place;
}

void OrbMotion::setTarget(const OrbBands& target) {
  target_ = {level(target.size), level(target.glow), level(target.shimmer)};
}

void OrbMotion::frame() {
  for (int step = 0; step < kStepsPerFrame; ++step) {
    for (int i = 0; i < 3; ++i) {
      const double t = target_[i];
      const double s = shown_[i];
      const double next = s + (t - s) * (t > s ? tuning_.attack : tuning_.release);
      shown_[i] = (t == 0 && next < kSettled) ? 0 : next;
    }
  }
}

bool OrbMotion::settled() const {
  return std::all_of(target_.begin(), target_.end(), [](double v) { return v == 0; }) &&
         std::all_of(shown_.begin(), shown_.end(), [](double v) { return v == 0; });
}

OrbBands OrbMotion::shown() const {
  return {static_cast<float>(shown_[0]), static_cast<float>(std::min(1.0, shown_[1] * tuning_.glowGain)),
          static_cast<float>(std::min(1.0, shown_[2] * tuning_.shimmerGain))};
}

}  // namespace tavix

// Reactions to sleep, wake, the screens and the user session.

#include "platform/power_events.h"
#include "shell/app_delegate.h"

namespace tavix {

void AppDelegate::installSystemObservers() {
  if (!platform_.power) return;
  PowerEvents& power = *platform_.power;
  using E = PowerEvents::Event;
  using P = OrbAudio::Pause;
  auto later = [this](double seconds, std::function<void(AppDelegate&)> fn) {
    return [weak = weak_from_this(), seconds, fn = std::move(fn)] {
      auto self = weak.lock();
      if (!self) return;
      self->scheduler().after(seconds, [weak, fn] {
        if (auto s = weak.lock()) fn(*s);
      });
    };
  };
  auto now = [this](std::function<void(AppDelegate&)> fn) {
    return [weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    };
  };

  power.on(E::didWake, later(20, [](AppDelegate& app) { app.refreshWeather(); }));
  power.on(E::screensDidSleep, now([](AppDelegate& app) { app.audio_.pause(P::screens, false); }));
  // The tap is released before the machine sleeps.
  power.on(E::willSleep, now([](AppDelegate& app) { app.audio_.pause(P::system, true); }));
  power.on(E::sessionDidResignActive, now([](AppDelegate& app) { app.audio_.pause(P::session, false); }));
  // The screens waking leave a sleep pause alone: the machine's own wake clears it.
  power.on(E::screensDidWake, now([](AppDelegate& app) { app.audio_.resume({P::screens}); }));
  power.on(E::didWake, now([&power](AppDelegate& app) {
    if (power.mainDisplayAsleep()) {
      app.audio_.resume({P::system});
    } else {
      app.audio_.resume({P::system, P::screens});
    }
  }));
  power.on(E::sessionDidBecomeActive, now([](AppDelegate& app) { app.audio_.resume({P::session}); }));
  installMorningBriefObservers();
  power.on(E::didWake, later(20, [](AppDelegate& app) { app.send("hostWake", nlohmann::json::object()); }));
  power.on(E::screensDidWake, later(20, [](AppDelegate& app) { app.send("hostWake", nlohmann::json::object()); }));
}

}  // namespace tavix

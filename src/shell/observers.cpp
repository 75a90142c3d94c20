// Reactions to sleep, wake, the screens, the user session and applications
// that start using the microphone.

#include "core/iso_time.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/power_events.h"
#include "shell/app_delegate.h"

namespace tavix {
namespace {

// The companion call's own application.
constexpr std::string_view kCompanionAppId = "com.vexilon.murn";

}  // namespace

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

void AppDelegate::startMicWatch() {
  if (!platform_.mic || micWatch_) return;
  micWatch_ = std::make_unique<MicWatch>(*platform_.mic, scheduler());
  micWatch_->onStart = [weak = weak_from_this()](const std::string& appId) {
    if (auto self = weak.lock()) self->micStarted(appId);
  };
  micWatch_->start();
}

void AppDelegate::micStarted(const std::string& appId) {
  const auto fire = MicWatch::shouldFire(Settings::current(), appId);
  if (!fire) return;
  log("front: microphone in use by " + appId + " — " + (*fire ? "come forward" : "ignored"));
  send("micLast",
       {{"id", appId}, {"name", MicWatch::appName(appId)}, {"fired", *fire}, {"at", iso8601(scheduler().now())}});
  if (!*fire) return;
  const bool inFront = window_ && window_->isActive();
  if (appId == kCompanionAppId && companion_.startedFromTavix() && companion_.state() != "idle" && inFront) {
    log("front: Vendrel mic is Tavix's own TALK call and Tavix is already front"
        " — no bringFront (no re-centre/full-screen)");
    return;
  }
  bringFront();
}

}  // namespace tavix

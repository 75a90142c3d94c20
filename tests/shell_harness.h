#pragma once
// For unit tests of the shell and the bridge: an AppDelegate on fakes
// (virtual time, a recording window, an in-memory keychain, default
// settings) and helpers that let the work queue and the main loop finish
// what they were given, then read back the host messages the page got.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/keychain.h"
#include "core/settings.h"
#include "platform/fake_audio_tap.h"
#include "platform/fake_file_watch.h"
#include "platform/fake_mic_users.h"
#include "platform/fake_net_monitor.h"
#include "platform/fake_power_events.h"
#include "platform/fake_scheduler.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "shell/app_delegate.h"
#include "shell/fake_app_picker.h"
#include "shell/fake_confirmer.h"
#include "shell/fake_dashboard_window.h"
#include "shell/fake_file_picker.h"
#include "tests/main_loop.h"

namespace tavix::testing {

class ShellHarness {
 public:
  static constexpr std::string_view kHostPrefix = "window.hud && hud.fromHost(";

  // withWindow: build the (fake) window at once, as launch would.
  // micUsers: who records from a microphone (default: the fake `mic`).
  // sales: the sales sources (default: the real ones on Http::shared()).
  // voice: the voice session (default: the delegate's own).
  // calendar: the calendar service (default: none).
  explicit ShellHarness(bool withWindow = true, MicUsers* micUsers = nullptr, SalesAPI* sales = nullptr,
                        VoiceSession* voice = nullptr, CalendarStore* calendar = nullptr) {
    Keychain::useStoreForTesting(&secrets);
    // No request leaves the test: every one fails as if offline.
    offline.responder = [](const HttpRequest&) { return HttpResponse{0, {}, "", "", "offline"}; };
    Http::useForTesting(&offline);
    Settings::setCurrent(nlohmann::json::object());
    AppDelegate::Platform platform;
    platform.scheduler = &scheduler;
    platform.power = &power;
    platform.net = &net;
    platform.files = &files;
    platform.mic = micUsers ? micUsers : &mic;
    platform.tap = &tap;
    platform.confirmer = &confirmer;
    platform.picker = &picker;
    platform.sales = sales;
    platform.appPicker = &appPicker;
    platform.voice = voice;
    platform.calendar = calendar;
    platform.makeWindow = [this, sentinel = sentinel_](DashboardWindow::Callbacks cb) {
      callbacks = std::move(cb);
      auto w = std::make_unique<FakeDashboardWindow>();
      window = w.get();
      return w;
    };
    app = AppDelegate::create(std::move(platform));
    if (withWindow) app->buildWindow();
  }

  ~ShellHarness() {
    settle();
    // The feedback timer holds the delegate strongly; work that still holds
    // it ends first. So the delegate never outlives the fakes it uses.
    for (auto id : app->timers_) scheduler.cancel(id);
    // The platform is the delegate's first member, so the sentinel its
    // window maker holds goes last: when it has gone, so has the delegate.
    std::weak_ptr<void> gone = sentinel_;
    sentinel_.reset();
    app.reset();
    MainThread::runUntil([&] { return gone.expired(); }, std::chrono::seconds(5));
    Settings::setCurrent(nlohmann::json::object());
    Keychain::useStoreForTesting(nullptr);
    Http::useForTesting(nullptr);
  }

  ShellHarness(const ShellHarness&) = delete;
  ShellHarness& operator=(const ShellHarness&) = delete;

  // Lets chains of work-queue jobs and main-thread replies run to their end.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      app->work().drain();
      pumpMain();
    }
  }

  // Pumps the main loop until pred holds (work on other queues may still
  // be on its way).
  static bool waitFor(const std::function<bool()>& pred) {
    return MainThread::runUntil(pred, std::chrono::seconds(5));
  }

  // Every host message the page has been sent, in order.
  std::vector<nlohmann::json> messages() const {
    std::vector<nlohmann::json> out;
    if (!window) return out;
    for (const auto& script : window->scripts) {
      const std::string suffix = ")" + std::string(PageSink::kNoResult);
      if (!script.starts_with(kHostPrefix) || !script.ends_with(suffix)) continue;
      const std::string body = script.substr(kHostPrefix.size(), script.size() - kHostPrefix.size() - suffix.size());
      out.push_back(nlohmann::json::parse(body));
    }
    return out;
  }

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m.at("type").get<std::string>());
    return out;
  }

  int count(const std::string& type) const {
    int n = 0;
    for (const auto& t : types()) n += t == type;
    return n;
  }

  // The data of the last message of a type; null when there is none.
  nlohmann::json last(const std::string& type) const {
    nlohmann::json found;
    for (const auto& m : messages()) {
      if (m.at("type") == type) found = m.at("data");
    }
    return found;
  }

  void clearScripts() {
    if (window) window->scripts.clear();
  }

  // The delegate's own state, for tests that set up or check a step alone.
  void setPageReady(bool ready) { app->pageReady_ = ready; }
  const std::vector<Scheduler::TimerId>& timers() const { return app->timers_; }
  std::optional<std::pair<std::string, nlohmann::json>>& pendingPost() { return app->pendingPost_; }
  std::optional<nlohmann::json>& weather() { return app->weather_; }
  std::string& lastDefs() { return app->lastDefs_; }

  FakeScheduler scheduler;
  FakePowerEvents power;
  FakeNetMonitor net;
  FakeFileWatch files;
  FakeSecretStore secrets;
  FakeHttp offline;
  FakeConfirmer confirmer;
  FakeFilePicker picker;
  FakeAppPicker appPicker;
  FakeMicUsers mic;
  FakeAudioTap tap;
  FakeDashboardWindow* window = nullptr;  // owned by the delegate
  DashboardWindow::Callbacks callbacks;
  std::shared_ptr<AppDelegate> app;

 private:
  std::shared_ptr<int> sentinel_ = std::make_shared<int>();
};

}  // namespace tavix::testing

#pragma once
// For unit tests of the shell and the bridge: an AppDelegate on fakes
// (virtual time, a recording window, an in-memory keychain, default
// settings) and helpers that let the work queue and the main loop finish
// what they were given, then read back the host messages the page got.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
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
#include "platform/main_thread.h"
#include "shell/app_delegate.h"
#include "shell/confirmer.h"
#include "shell/dashboard_window.h"
#include "shell/file_picker.h"
#include "voice/voice_session.h"

namespace tavix::testing {

class ShellHarness {
 public:
  static constexpr std::string_view kHostPrefix = "window.hud && hud.fromHost(";

  // withWindow: build the (fake) window at once, as launch would.
  // micUsers: who records from a microphone (default: the fake `mic`).
  explicit ShellHarness(bool withWindow = true, MicUsers* micUsers = nullptr) {
    Keychain::useStoreForTesting(&secrets);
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
    platform.makeWindow = [this](DashboardWindow::Callbacks cb) {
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
    for (auto id : app->timers) scheduler.cancel(id);
    std::weak_ptr<AppDelegate> weak = app;
    app.reset();
    for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto& voice = VoiceSessionManager::shared();
    voice.orbAudio = nullptr;
    voice.onStateChange = nullptr;
    voice.onUsageUpdate = nullptr;
    Settings::setCurrent(nlohmann::json::object());
    Keychain::useStoreForTesting(nullptr);
  }

  ShellHarness(const ShellHarness&) = delete;
  ShellHarness& operator=(const ShellHarness&) = delete;

  // Runs what the main loop has been given so far.
  static void pumpMain() {
    bool done = false;
    MainThread::post([&done] { done = true; });
    MainThread::runUntil([&done] { return done; }, std::chrono::seconds(5));
  }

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
      if (!script.starts_with(kHostPrefix) || !script.ends_with(")")) continue;
      const std::string body = script.substr(kHostPrefix.size(), script.size() - kHostPrefix.size() - 1);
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

  FakeScheduler scheduler;
  FakePowerEvents power;
  FakeNetMonitor net;
  FakeFileWatch files;
  FakeSecretStore secrets;
  FakeConfirmer confirmer;
  FakeFilePicker picker;
  FakeMicUsers mic;
  FakeAudioTap tap;
  FakeDashboardWindow* window = nullptr;  // owned by the delegate
  DashboardWindow::Callbacks callbacks;
  std::shared_ptr<AppDelegate> app;
};

}  // namespace tavix::testing

#include "companion/ax_companion_app.h"

#include <chrono>
#include <thread>

#include <unistd.h>

#include "core/config.h"
#include "platform/accessibility.h"
#include "platform/desktop_apps.h"
#include "platform/main_thread.h"
#include "platform/running_apps.h"

namespace tavix {
namespace {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs fn(value) on the main thread.
template <typename T>
void answer(std::function<void(T)> fn, T value) {
  MainThread::post([fn = std::move(fn), value = std::move(value)]() mutable { fn(std::move(value)); });
}

}  // namespace

AxCompanionApp::AxCompanionApp(Accessibility& ax, std::string appId, std::function<bool(int pid)> activate,
                               std::function<int()> activePid)
    : ax_(ax), appId_(std::move(appId)), activate_(std::move(activate)), activePid_(std::move(activePid)) {}

std::optional<int> AxCompanionApp::running() {
  if (lastPid_ > 0 && RunningApps::executableOf(lastPid_) == lastExe_) return lastPid_;
  const auto pid = RunningApps::firstPidOf(appId_);
  lastPid_ = pid.value_or(0);
  lastExe_ = pid ? RunningApps::executableOf(*pid) : "";
  return pid;
}

bool AxCompanionApp::trusted() { return ax_.trusted(); }

void AxCompanionApp::walk(int pid, const WalkOptions& options, std::function<void(VelkWalk)> done) {
  ax_.run([pid, options, done = std::move(done)](AxTree& tree) mutable {
    answer(std::move(done), VoiceButtons::walk(tree, pid, options, monotonicSeconds));
  });
}

void AxCompanionApp::press(const AxRef& element, std::function<void(int code)> done) {
  ax_.run([element, done = std::move(done)](AxTree& tree) mutable { answer(std::move(done), tree.press(element)); });
}

void AxCompanionApp::recheck(const AxRef& element, std::function<void(std::optional<std::string>)> done) {
  ax_.run([element, done = std::move(done)](AxTree& tree) mutable {
    auto button = VoiceButtons::match(tree, element);
    answer(std::move(done), button ? std::optional<std::string>(button->label) : std::nullopt);
  });
}

void AxCompanionApp::refresh(int pid, std::function<void()> done) {
  ax_.run([pid, done = std::move(done)](AxTree& tree) mutable {
    if (AxRef app = tree.application(pid)) {
      tree.refresh(app);
      // Give the app a moment before the tree is read again.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    MainThread::post(std::move(done));
  });
}

void AxCompanionApp::hasWindow(int pid, std::function<void(bool)> done) {
  ax_.run([pid, done = std::move(done)](AxTree& tree) mutable {
    AxRef app = tree.application(pid);
    answer(std::move(done), app && VoiceButtons::hasWindow(tree, app));
  });
}

bool AxCompanionApp::launch() { return DesktopApps::launch(appId_ + ".desktop"); }

// The app's own links, not web addresses: straight to the handler of their scheme.
bool AxCompanionApp::open(const std::string& url) { return DesktopApps::openURI(url); }

bool AxCompanionApp::activate(int pid) { return activate_ && activate_(pid); }

std::string AxCompanionApp::frontApp() {
  const int pid = activePid_ ? activePid_() : 0;
  if (pid <= 0) return "";
  if (pid == getpid()) return std::string(Config::bundleID);
  const std::string exe = RunningApps::executableOf(pid);
  return exe.empty() ? "" : AppIdentity::of({"", "", exe});
}

void AxCompanionApp::onActivated(std::function<void(int pid)> fn) { ax_.onWindowActivated(std::move(fn)); }

}  // namespace tavix

#pragma once
// One-tap start and end of the companion chat app's voice call, without
// bringing the companion app forward: the TALK press and its chain of steps
// (companion_call.cpp), and the poll that follows the call, the start-button
// pre-cache and the dashboard's front keeping (companion_poll.cpp).
//
// Everything here runs on the main thread; the companion app's tree is
// walked and pressed off it (CompanionApp), its answers come back here.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "companion/companion_app.h"
#include "platform/scheduler.h"

namespace tavix {

class CompanionCall {
 public:
  using Send = std::function<void(const std::string& type, const nlohmann::json& data)>;

  static constexpr std::string_view appId = "com.vexilon.murn";

  // The dashboard window, as far as the call needs it.
  struct Window {
    std::function<bool()> active;      // the dashboard is in front
    std::function<bool()> fullScreen;  // the dashboard is in full screen
    std::function<void()> reassert;    // de-minimise, raise and focus it
  };

  struct Deps {
    Scheduler* scheduler = nullptr;
    CompanionApp* app = nullptr;  // none: no accessibility, nothing runs
    Send send;
    // The ids of the applications using a microphone (the microphone watch's set).
    std::function<std::set<std::string>()> inputApps;
    // The companion agent's id ("VendrelAgentID"), read when its chat is reopened.
    std::function<std::string()> agentId;
    Window window;
  };

  explicit CompanionCall(Deps deps);
  ~CompanionCall();
  CompanionCall(const CompanionCall&) = delete;
  CompanionCall& operator=(const CompanionCall&) = delete;

  // "idle", "connecting", "incall" or "ending".
  const std::string& state() const { return state_; }
  bool startedFromTavix() const { return fromTavix_; }
  bool pollRunning() const { return pollTimer_.has_value(); }

  // One TALK press: starts the call when none is live, ends it otherwise.
  void trigger();
  // Looks up the app's start button ahead of a press (the reason is logged).
  void precacheStart(const std::string& reason);
  // Enters the state and tells the page.
  void sendState(const std::string& state);

 private:
  struct Tap;
  using TapRef = std::shared_ptr<Tap>;
  using TimePoint = Scheduler::TimePoint;

  // ---- the press (companion_call.cpp) ----
  bool current(const TapRef& tap) const;
  void release(const TapRef& tap);
  void later(const TapRef& tap, double seconds, std::function<void()> step);
  long long msSince(const TapRef& tap) const;
  void watchdog(const TapRef& tap);
  void startStep(const TapRef& tap, int attempt);
  void startFromCache(const TapRef& tap, int attempt, int pid);
  void startWalk(const TapRef& tap, int attempt);
  void pressStart(const TapRef& tap, const AxRef& element, const std::string& label, const std::string& via);
  void startEnd(const TapRef& tap);
  void endStep(const TapRef& tap);
  void escalate(const TapRef& tap);
  void pressHangUp(const TapRef& tap, const AxRef& element, const std::string& label, const std::string& via);
  void callOver(const TapRef& tap, const std::string& line);
  void finalMiss(const TapRef& tap, const std::string& line);
  void backToTavix(const TapRef& tap, const std::string& reason);
  void reopenInBackground();

  // ---- the walker's calls, with the forcing rule ----
  void walk(bool forceFlags, bool stopOnLive, bool stopOnStart, bool checkFullScreen, double budget,
            std::function<void(VelkWalk)> done);
  void refreshAX(std::function<void()> done);

  // ---- poll and front keeping (companion_poll.cpp) ----
  void startPoll();
  void stopPoll();
  void poll();
  void pollWalk();
  void keepFront(double seconds);
  void cancelKeepFront();
  void activated(int pid);
  void reassertFront();

  bool micLive() const;
  std::optional<int> app() const;
  // fn, run only while this object lives.
  std::function<void()> guarded(std::function<void()> fn);
  template <typename T>
  std::function<void(T)> guarded(std::function<void(T)> fn) {
    return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)](T value) {
      if (auto a = alive.lock(); a && *a) fn(std::move(value));
    };
  }

  Deps deps_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::string state_ = "idle";
  std::optional<Scheduler::TimerId> pollTimer_;
  TimePoint callStartedAt_{};
  int callMisses_ = 0;
  TimePoint keepFrontUntil_{};
  bool keepFrontObserving_ = false;
  long long keepFrontGen_ = 0;  // the latest keep-front window
  long long tapGen_ = 0;
  bool tapBusy_ = false;
  int axFlagsPid_ = 0;
  bool pollWalkInFlight_ = false;
  long long pollTick_ = 0;
  AxRef cachedHangUp_;
  bool fromTavix_ = false;
  bool inCallAXRefreshed_ = false;
  AxRef cachedStart_;
  int cachedStartPid_ = 0;
  TimePoint startCacheAt_{};
  long long pollSub_ = 0;
};

}  // namespace tavix

// Following the call: the poll that sees it become live and end (mainly from
// the companion's microphone use, less often from walks that also remember
// its Hang up button), the start-button pre-cache, and the dashboard taking
// the front back once when the companion grabs it right after TALK.

#include <chrono>

#include "companion/companion_call.h"
#include "core/log.h"

namespace tavix {
namespace {

constexpr double kPollSeconds = 0.25;
constexpr double kStartTimeoutSeconds = 10;
constexpr double kPrecacheSpacingSeconds = 30;
constexpr double kSlowWalkSeconds = 1;

long long wholeMs(double seconds) { return static_cast<long long>(seconds * 1000); }

}  // namespace

void CompanionCall::startPoll() {
  stopPoll();
  callMisses_ = 0;
  pollTick_ = 0;
  pollSub_ = 0;
  pollTimer_ = deps_.scheduler->every(kPollSeconds, guarded([this] { poll(); }));
}

void CompanionCall::stopPoll() {
  if (pollTimer_) deps_.scheduler->cancel(*pollTimer_);
  pollTimer_.reset();
}

void CompanionCall::poll() {
  if (state_ == "idle") {
    stopPoll();
    return;
  }
  if (tapBusy_ || state_ == "ending") return;
  const long long n = ++pollSub_;
  if (n % 4 != 0) {
    if (state_ == "connecting" && app() && micLive()) {
      pollTick_ = 3;
      sendState("incall");
      log("voice: Vendrel call live (mic, 0.25 s poll)");
    }
    return;
  }
  ++pollTick_;
  if (!app()) {
    stopPoll();
    sendState("idle");
    log("voice: Vendrel call ended (Vendrel not running)");
    return;
  }
  if (state_ == "connecting") {
    if (micLive()) {
      pollTick_ = 3;
      sendState("incall");
      log("voice: Vendrel call live");
      return;
    }
    if (deps_.scheduler->now() - callStartedAt_ > std::chrono::duration<double>(kStartTimeoutSeconds)) {
      stopPoll();
      sendState("idle");
      log("voice: Vendrel call did not start within 10 s");
      if (deps_.send)
        deps_.send("toast", {{"text", "Vendrel's call did not start within 10 seconds — check Vendrel."}});
      return;
    }
    if (pollTick_ % 2 != 0 || pollWalkInFlight_) return;
    pollWalkInFlight_ = true;
    walk(false, true, false, false, 1.0, [this](VelkWalk result) {
      pollWalkInFlight_ = false;
      const VoiceButton* live = result.live();
      if (state_ != "connecting" || tapBusy_ || !live) return;
      cachedHangUp_ = live->element;
      sendState("incall");
      log("voice: Vendrel call live");
    });
    return;
  }
  if (micLive()) {
    callMisses_ = 0;
    if (pollTick_ % 4 != 0) return;
  }
  if (pollWalkInFlight_) return;
  pollWalk();
}

// A walk during the call: remembers Hang up, and counts the walks that
// see no call.
void CompanionCall::pollWalk() {
  pollWalkInFlight_ = true;
  walk(false, true, false, false, 1.0, [this](VelkWalk result) {
    pollWalkInFlight_ = false;
    if (state_ != "incall" || tapBusy_) return;
    const VoiceButton* live = result.live();
    if (live) cachedHangUp_ = live->element;
    if (result.seconds > kSlowWalkSeconds) {
      log("voice: in-call AX walk took " + std::to_string(wholeMs(result.seconds)) + " ms (off main thread)");
    }
    if (!live && !cachedHangUp_ && !inCallAXRefreshed_ && micLive()) {
      inCallAXRefreshed_ = true;
      log("voice: in call, no Hang up cached — rebuilding Vendrel AX tree silently once (pre-cache, no activation)");
      refreshAX([] {});
      return;
    }
    if (live || micLive()) {
      callMisses_ = 0;
      return;
    }
    if (++callMisses_ >= 2) {
      stopPoll();
      sendState("idle");
      log("voice: Vendrel call ended");
    }
  });
}

void CompanionCall::precacheStart(const std::string& reason) {
  if (state_ != "idle" || tapBusy_ || !deps_.app || !deps_.app->trusted()) return;
  const auto pid = app();
  if (!pid) return;
  const auto now = deps_.scheduler->now();
  if (now - startCacheAt_ < std::chrono::duration<double>(kPrecacheSpacingSeconds) &&
      !(cachedStart_ && cachedStartPid_ != *pid)) {
    return;
  }
  startCacheAt_ = now;
  walk(false, true, true, false, 1.0, [this, pid = *pid, reason](VelkWalk result) {
    if (state_ != "idle" || tapBusy_ || result.live()) return;
    for (const auto& button : result.buttons) {
      if (VoiceButtons::labelIsLive(button.label)) continue;
      cachedStart_ = button.element;
      cachedStartPid_ = pid;
      log("voice: Start voice chat cached while idle (" + reason + ", walk " + std::to_string(wholeMs(result.seconds)) +
          " ms)");
      return;
    }
  });
}

// ---- front keeping ----

void CompanionCall::keepFront(double seconds) {
  cancelKeepFront();
  keepFrontUntil_ = deps_.scheduler->now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                 std::chrono::duration<double>(seconds));
  keepFrontObserving_ = true;
  deps_.app->onActivated(guarded<int>([this](int pid) { activated(pid); }));
  // Ends this window only: a later press's window keeps its own full length.
  deps_.scheduler->after(seconds + 0.3, guarded([this, gen = ++keepFrontGen_] {
    if (gen == keepFrontGen_) cancelKeepFront();
  }));
}

void CompanionCall::cancelKeepFront() {
  keepFrontUntil_ = TimePoint{};
  if (!keepFrontObserving_) return;
  keepFrontObserving_ = false;
  if (deps_.app) deps_.app->onActivated({});
}

void CompanionCall::activated(int pid) {
  const bool within = deps_.scheduler->now() < keepFrontUntil_;
  cancelKeepFront();
  if (!within || app() != pid) return;
  log("voice: Vendrel took the front right after TALK; giving it back to Tavix once");
  reassertFront();
}

void CompanionCall::reassertFront() {
  if (deps_.window.reassert) deps_.window.reassert();
}

}  // namespace tavix

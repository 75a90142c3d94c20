// The TALK press: a chain of small steps that wait for each other through
// timers and through the companion app's answers. Each step of a press runs
// only while its press is the current one (tapGen_), so a released or
// superseded press does nothing more.

#include "companion/companion_call.h"

#include <chrono>

#include "core/config.h"
#include "core/log.h"
#include "core/text.h"

namespace tavix {
namespace {

constexpr double kWatchdogSeconds = 20;
constexpr int kLaunchSteps = 11;     // start steps that wait for a launch
constexpr int kStartAttempts = 15;   // start walks before giving up
constexpr int kEscalatedWalks = 19;  // further hang-up walks after escalating
constexpr int kRebuildAfterPolls = 8;

constexpr const char* kNoAccessibility =
    "Tavix needs the desktop's accessibility service to start the Vendrel call: install at-spi2-core (most desktops "
    "include it), then log out and in again.";
constexpr const char* kNotRunning = "Vendrel is not running.";
constexpr const char* kNotInstalled =
    "Vendrel isn't installed, so Talk couldn't call it. Talk calls Vendrel while the voice integration is off "
    "(Settings › Voice) or when Shift is held.";
constexpr const char* kNoStartButton =
    "Could not find Vendrel's voice button — open your agent's chat in Vendrel, then tap TALK again.";
constexpr const char* kEnded = "Ended Vendrel voice call.";
constexpr const char* kFoundOver = "Vendrel voice call ended.";
constexpr const char* kCouldNotEnd = "Couldn't end the call — end it in Vendrel.";
constexpr const char* kAgentLink = "vendrel://app/v1/agent?id=";

const char* yes(bool b) { return b ? "true" : "false"; }

long long wholeMs(double seconds) { return static_cast<long long>(seconds * 1000); }

std::string labelList(const VelkWalk& walk) {
  std::string out = "[";
  for (const auto& label : walk.labels()) out += (out.size() > 1 ? ", \"" : "\"") + label + "\"";
  return out + "]";
}

}  // namespace

struct CompanionCall::Tap {
  long long gen = 0;
  TimePoint startedAt;
  bool tavixWasFront = false;
  bool launchRequested = false;
  bool reopenRequested = false;
  bool escalated = false;
  int silentTries = 0;
  int escalatePolls = 0;
  bool hardCase = false;
  bool axRebuilt = false;
  int pressFailures = 0;
  bool sawOffScreen = false;
  bool sawFullScreen = false;
};

CompanionCall::CompanionCall(Deps deps) : deps_(std::move(deps)) {}

CompanionCall::~CompanionCall() {
  *alive_ = false;
  if (pollTimer_) deps_.scheduler->cancel(*pollTimer_);
  if (keepFrontObserving_ && deps_.app) deps_.app->onActivated({});
}

std::function<void()> CompanionCall::guarded(std::function<void()> fn) {
  return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    if (auto a = alive.lock(); a && *a) fn();
  };
}

bool CompanionCall::micLive() const { return deps_.inputApps && deps_.inputApps().contains(std::string(appId)); }

std::optional<int> CompanionCall::app() const { return deps_.app ? deps_.app->running() : std::nullopt; }

void CompanionCall::sendState(const std::string& state) {
  state_ = state;
  if (state == "idle") {
    cancelKeepFront();
    axFlagsPid_ = 0;
    cachedHangUp_.reset();
    fromTavix_ = false;
    inCallAXRefreshed_ = false;
    cachedStart_.reset();
    startCacheAt_ = TimePoint{};
    deps_.scheduler->after(1.5, guarded([this] { precacheStart("call ended"); }));
  }
  if (deps_.send) deps_.send("velkCallState", {{"state", state}});
}

// ---- the press ----

bool CompanionCall::current(const TapRef& tap) const { return tapGen_ == tap->gen; }

void CompanionCall::release(const TapRef& tap) {
  if (!current(tap)) return;
  ++tapGen_;
  tapBusy_ = false;
}

void CompanionCall::later(const TapRef& tap, double seconds, std::function<void()> step) {
  deps_.scheduler->after(seconds, guarded([this, tap, step = std::move(step)] {
                           if (current(tap)) step();
                         }));
}

long long CompanionCall::msSince(const TapRef& tap) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deps_.scheduler->now() - tap->startedAt).count();
}

void CompanionCall::trigger() {
  const bool trusted = deps_.app && deps_.app->trusted();
  log(std::string("voice: Route A — toggling Vendrel voice chat via AT-SPI (accessibility trusted=") + yes(trusted) +
      ")");
  if (!trusted) {
    sendState("idle");
    if (deps_.send) deps_.send("toast", {{"text", kNoAccessibility}});
    return;
  }
  if (tapBusy_) {
    log(std::string("voice: TALK tap ignored — ") + (state_ == "ending" ? "hang-up" : "TALK press") +
        " already in progress (single-flight, no second attempt)");
    return;
  }
  auto tap = std::make_shared<Tap>();
  tap->tavixWasFront = deps_.window.active && deps_.window.active();
  const bool ending = state_ == "incall" || state_ == "ending";
  tapBusy_ = true;
  tap->gen = ++tapGen_;
  tap->startedAt = deps_.scheduler->now();
  later(tap, kWatchdogSeconds, [this, tap] { watchdog(tap); });
  if (ending) {
    startEnd(tap);
    return;
  }
  sendState(state_ == "idle" ? "connecting" : state_);
  startStep(tap, 1);
}

// Nothing finished in time. A hang-up still running ends as its own last
// walk would: over when the microphone is free, else given up on.
void CompanionCall::watchdog(const TapRef& tap) {
  log("voice: TALK tap watchdog — nothing finished in 20 s; releasing the tap");
  if (state_ == "ending") {
    if (micLive()) {
      finalMiss(tap, "voice: hang-up final miss — watchdog after " + std::to_string(tap->silentTries) + " silent + " +
                         std::to_string(tap->escalatePolls) + " polls");
    } else {
      callOver(tap, std::string("voice: hang-up — call ended while Tavix was ending it (escalated=") +
                        yes(tap->escalated) + ") at +" + std::to_string(msSince(tap)) + " ms");
    }
    return;
  }
  release(tap);
  if (state_ == "connecting" && !pollTimer_) sendState("idle");
}

// ---- the start flow ----

void CompanionCall::startStep(const TapRef& tap, int attempt) {
  const auto pid = app();
  if (!pid) {
    if (!tap->launchRequested) {
      tap->launchRequested = true;
      // Nothing to wait for when there is no such app to start.
      if (deps_.app && !deps_.app->launch()) {
        log("voice: START — Vendrel is not installed");
        release(tap);
        sendState("idle");
        if (deps_.send) deps_.send("toast", {{"text", kNotInstalled}});
        return;
      }
    }
    if (attempt > kLaunchSteps) {
      release(tap);
      sendState("idle");
      if (deps_.send) deps_.send("toast", {{"text", kNotRunning}});
    } else {
      later(tap, 0.5, [this, tap, attempt] { startStep(tap, attempt + 1); });
    }
    return;
  }
  if (tap->reopenRequested) {
    startFromCache(tap, attempt, *pid);
    return;
  }
  deps_.app->hasWindow(*pid, guarded<bool>([this, tap, attempt, pid = *pid](bool hasWindow) {
    if (!current(tap)) return;
    if (!hasWindow && !tap->reopenRequested) {
      tap->reopenRequested = true;
      log("voice: START — Vendrel has no window; reopening it in the background now (attempt " +
          std::to_string(attempt) + ")");
      reopenInBackground();
    }
    startFromCache(tap, attempt, pid);
  }));
}

void CompanionCall::startFromCache(const TapRef& tap, int attempt, int pid) {
  if (attempt != 1 || !cachedStart_ || cachedStartPid_ != pid || micLive()) {
    startWalk(tap, attempt);
    return;
  }
  const AxRef cached = cachedStart_;
  deps_.app->recheck(cached, guarded<std::optional<std::string>>([this, tap, attempt, cached](auto label) {
                       if (!current(tap)) return;
                       if (label && !VoiceButtons::labelIsLive(*label) && !micLive()) {
                         pressStart(tap, cached, *label, "cached");
                       } else {
                         cachedStart_.reset();
                         startWalk(tap, attempt);
                       }
                     }));
}

void CompanionCall::startWalk(const TapRef& tap, int attempt) {
  walk(attempt == 1, true, true, false, 1.5, [this, tap, attempt](VelkWalk result) {
    if (!current(tap)) return;
    const VoiceButton* live = result.live();
    if (live || micLive()) {
      log("voice: TALK tap found a live Vendrel call — hanging up instead of starting");
      sendState("ending");
      stopPoll();
      if (live) {
        pressHangUp(tap, live->element, live->label, "silent");
      } else {
        endStep(tap);
      }
    } else if (!result.buttons.empty()) {
      pressStart(tap, result.buttons[0].element, result.buttons[0].label,
                 "walk " + std::to_string(wholeMs(result.seconds)) + " ms");
    } else if (attempt > kStartAttempts) {
      log("voice: Route A could not locate 'Start voice chat' button in Vendrel");
      release(tap);
      sendState("idle");
      if (deps_.send) deps_.send("toast", {{"text", kNoStartButton}});
    } else {
      later(tap, 0.4, [this, tap, attempt] { startStep(tap, attempt + 1); });
    }
  });
}

void CompanionCall::pressStart(const TapRef& tap, const AxRef& element, const std::string& label,
                               const std::string& via) {
  if (tap->tavixWasFront) keepFront(1.0);
  deps_.app->press(element, guarded<int>([this, tap, label, via](int code) {
                     log("voice: Route A pressed '" + label + "' in Vendrel (AXError=" + std::to_string(code) +
                         ") via " + via + " at +" + std::to_string(msSince(tap)) + " ms");
                     if (!current(tap)) return;
                     cachedStart_.reset();
                     if (code == AxError::success || via != "cached") {
                       release(tap);
                       fromTavix_ = true;
                       callStartedAt_ = deps_.scheduler->now();
                       sendState("connecting");
                       startPoll();
                     } else {
                       startWalk(tap, 1);
                     }
                   }));
}

// ---- the end flow ----

void CompanionCall::startEnd(const TapRef& tap) {
  sendState("ending");
  stopPoll();
  if (!cachedHangUp_) {
    endStep(tap);
    return;
  }
  const AxRef cached = cachedHangUp_;
  deps_.app->recheck(cached, guarded<std::optional<std::string>>([this, tap, cached](auto label) {
                       if (!current(tap)) return;
                       if (label && VoiceButtons::labelIsLive(*label)) {
                         pressHangUp(tap, cached, *label, "silent (cached)");
                       } else {
                         endStep(tap);
                       }
                     }));
}

void CompanionCall::endStep(const TapRef& tap) {
  if (!app()) {
    log("voice: hang-up — Vendrel is not running; call over");
    release(tap);
    sendState("idle");
    return;
  }
  const bool firstTry = tap->silentTries == 0 && !tap->escalated;
  walk(firstTry, true, false, firstTry, 1.5, [this, tap, firstTry](VelkWalk result) {
    if (!current(tap)) return;
    if (const VoiceButton* live = result.live()) {
      pressHangUp(tap, live->element, live->label, tap->escalated ? "escalate" : "silent");
      return;
    }
    if (!micLive()) {
      callOver(tap, std::string("voice: hang-up — call already ended before Tavix pressed Hang up (escalated=") +
                        yes(tap->escalated) + ") at +" + std::to_string(msSince(tap)) + " ms");
      return;
    }
    if (!tap->escalated) {
      if (firstTry) {
        tap->sawOffScreen = result.offScreen;
        tap->sawFullScreen = result.fullScreen;
      }
      ++tap->silentTries;
      tap->hardCase = true;
      const bool tavixFull = deps_.window.fullScreen && deps_.window.fullScreen();
      std::string line =
          tavixFull && (tap->sawOffScreen || result.buttons.empty())
              ? std::string(
                    "voice: hang-up hard-case — escalate immediately (Tavix FS / VR off-screen, no Hang up "
                    "cache); Vendrel window off screen=") +
                    yes(tap->sawOffScreen)
              : std::string(
                    "voice: hang-up quick escalate — first silent miss, escalate immediately (any window "
                    "mode, no Hang up cache); Tavix full screen=") +
                    yes(tavixFull) + ", Vendrel window off screen=" + yes(tap->sawOffScreen);
      log(line + ", full screen=" + yes(tap->sawFullScreen) + ", walk " + std::to_string(wholeMs(result.seconds)) +
          " ms, buttons seen: " + labelList(result) + " at +" + std::to_string(msSince(tap)) + " ms");
      escalate(tap);
    } else if (tap->hardCase && !tap->axRebuilt && tap->escalatePolls >= kRebuildAfterPolls) {
      tap->axRebuilt = true;
      log("voice: hang-up hard-case — no Hang up after " + std::to_string(tap->escalatePolls) +
          " polls with Vendrel in front; one AX rebuild at +" + std::to_string(msSince(tap)) + " ms");
      refreshAX([this, tap] { later(tap, 1.0, [this, tap] { endStep(tap); }); });
    } else if (tap->escalatePolls <= kEscalatedWalks) {
      ++tap->escalatePolls;
      later(tap, 0.1, [this, tap] { endStep(tap); });
    } else {
      finalMiss(tap, "voice: hang-up final miss — no Hang up after escalate (" + std::to_string(tap->silentTries) +
                         " silent + " + std::to_string(tap->escalatePolls) +
                         " polls); buttons seen: " + labelList(result));
    }
  });
}

// The call ended before Hang up was pressed.
void CompanionCall::callOver(const TapRef& tap, const std::string& line) {
  log(line);
  release(tap);
  stopPoll();
  sendState("idle");
  if (tap->escalated) backToTavix(tap, "call already ended");
  if (deps_.send) deps_.send("toast", {{"text", kFoundOver}});
}

// Hang up could not be reached or pressed: the call goes on.
void CompanionCall::finalMiss(const TapRef& tap, const std::string& line) {
  log(line);
  release(tap);
  sendState("incall");
  startPoll();
  if (tap->escalated) backToTavix(tap, "final miss");
  if (deps_.send) deps_.send("toast", {{"text", kCouldNotEnd}});
}

void CompanionCall::escalate(const TapRef& tap) {
  tap->escalated = true;
  cancelKeepFront();
  if (const auto pid = app()) {
    log("voice: hang-up escalate — Hang up not reachable silently after " + std::to_string(tap->silentTries) +
        " tries (hard-case=" + yes(tap->hardCase) + "); activating Vendrel once (no vendrel:// reopen, no window " +
        "move/resize) at +" + std::to_string(msSince(tap)) + " ms");
    deps_.app->activate(*pid);
  }
  later(tap, 0.1, [this, tap] { endStep(tap); });
}

void CompanionCall::pressHangUp(const TapRef& tap, const AxRef& element, const std::string& label,
                                const std::string& via) {
  stopPoll();
  deps_.app->press(element, guarded<int>([this, tap, label, via](int code) {
                     log("voice: Route A pressed '" + label + "' in Vendrel (AXError=" + std::to_string(code) +
                         ") via " + via + " at +" + std::to_string(msSince(tap)) + " ms");
                     if (!current(tap)) return;
                     if (code != AxError::success) {
                       if (tap->pressFailures <= 1) {
                         ++tap->pressFailures;
                         later(tap, 0.1, [this, tap] { endStep(tap); });
                         return;
                       }
                       log("voice: hang-up — Hang up press failed " + std::to_string(tap->pressFailures + 1) +
                           " times; stopping (no press loop)");
                       release(tap);
                       sendState("incall");
                       startPoll();
                       if (tap->escalated) backToTavix(tap, "press failed");
                       if (deps_.send) deps_.send("toast", {{"text", kCouldNotEnd}});
                       return;
                     }
                     release(tap);
                     if (!tap->escalated) {
                       const std::string front = deps_.app->frontApp();
                       log("voice: hang-up SILENT OK — Hang up pressed with zero Vendrel activation (via " + via +
                           ", front=" + (front.empty() ? std::string("?") : front) +
                           ", Vendrel window off screen=" + yes(tap->sawOffScreen) +
                           ", AX refreshed=" + yes(tap->axRebuilt) + ") at +" + std::to_string(msSince(tap)) + " ms");
                     }
                     sendState("idle");
                     if (tap->escalated) backToTavix(tap, "after escalate");
                     if (deps_.send) deps_.send("toast", {{"text", kEnded}});
                   }));
}

void CompanionCall::backToTavix(const TapRef& tap, const std::string& reason) {
  log("voice: hang-up return-to-Tavix (once, " + reason + ") at +" + std::to_string(msSince(tap)) + " ms");
  reassertFront();
  deps_.scheduler->after(
      0.5, guarded([this] {
        if (deps_.window.active && deps_.window.active()) return;
        log("voice: hang-up return-to-Tavix re-check: Tavix not front at +0.5 s, asserting once more");
        reassertFront();
      }));
}

void CompanionCall::reopenInBackground() {
  log("voice: Vendrel voice button not found; reopening its window in the background");
  const std::string id = deps_.agentId ? Text::trim(deps_.agentId()) : "";
  if (!id.empty()) {
    deps_.app->open(kAgentLink + Text::percentEncode(id, "-._~"));
  } else {
    deps_.app->launch();
  }
}

// ---- the walker's calls ----

void CompanionCall::walk(bool forceFlags, bool stopOnLive, bool stopOnStart, bool checkFullScreen, double budget,
                         std::function<void(VelkWalk)> done) {
  const auto pid = app();
  if (!pid) {
    done(VelkWalk{});
    return;
  }
  const bool forced = forceFlags || *pid != axFlagsPid_;
  axFlagsPid_ = *pid;
  deps_.app->walk(*pid, {forced, stopOnLive, stopOnStart, checkFullScreen, budget}, guarded(std::move(done)));
}

void CompanionCall::refreshAX(std::function<void()> done) {
  const auto pid = app();
  if (!pid) {
    done();
    return;
  }
  axFlagsPid_ = *pid;
  deps_.app->refresh(*pid, guarded(std::move(done)));
}

}  // namespace tavix

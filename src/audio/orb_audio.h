#pragma once
// The orb controller: decides what the orb listens to (the chosen voice
// apps, or all sound) from the settings, keeps the tap alive while those
// apps come and go, releases it while the machine or its screens sleep or
// the user is switched out, and merges its levels with those of the voice
// session's own speech into the one set of levels the page and the
// window-drawn orb show.
//
// configure, start, stop, pause and resume are called on the main thread;
// bands, setVoiceBands and setExternalBands on any thread. The tap is
// started and stopped only on the controller's queue, "vdb.audio.control".

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/orb_bands.h"
#include "platform/scheduler.h"
#include "platform/serial_queue.h"

namespace tavix {

class AudioTap;
class SystemAudioTap;

class OrbAudio {
 public:
  enum class Pause { screens, system, session };
  // "display asleep", "computer asleep", "user switched out".
  static std::string rawValue(Pause reason);

  static constexpr double checkSeconds = 10;
  static constexpr double resumeDelay = 1.5;

  // Without a capture (or a scheduler) the orb hears no system sound and
  // follows only the voice session's levels.
  OrbAudio(AudioTap* capture = nullptr, Scheduler* scheduler = nullptr);
  ~OrbAudio();
  OrbAudio(const OrbAudio&) = delete;
  OrbAudio& operator=(const OrbAudio&) = delete;

  // Reads "orbSource" and "orbVoiceApps"; a changed choice restarts the tap.
  void configure(const nlohmann::json& settings);
  // Creates the tap's checks: one now, then every 10 s and whenever the
  // playing streams change.
  void start();
  // Ends the checks and releases the tap; nothing starts it again.
  void stop();
  // Releases the tap for a reason; `wait` returns only once it is released.
  void pause(Pause reason, bool wait);
  // Clears reasons; once none is left the tap comes back 1.5 s later,
  // unless another pause or resume came in between.
  void resume(const std::set<Pause>& reasons);

  // The tap's levels (silence when they are 0.25 s old) merged with the
  // voice session's, each the larger of the two.
  OrbBands bands() const;
  float level() const { return bands().size; }
  // The voice session's own levels: all three at most 0.001 clears them,
  // otherwise each is clamped to 0..1.
  void setVoiceBands(float size, float glow, float shimmer);
  // Sets (or with none clears) the voice session's levels as they are.
  void setExternalBands(const std::optional<OrbBands>& bands);

  // Whoever shows the levels stops asking for them while the orb is
  // silent: awaitSound says it has found the orb silent, and onSound is then
  // called once, on any thread, as soon as there are levels again (the tap
  // hears sound, the voice session speaks), or at once when there are some
  // already. onSound must not call back into the orb.
  void setOnSound(std::function<void()> onSound);
  void awaitSound();

  // One line for the settings page: "starting", "live", "no voice app
  // chosen", "waiting for the voice app", "waiting: paused, ..." or why the
  // tap could not start.
  std::string state() const;
  // The chosen app ids (the dashboard's own id appended), for tests.
  std::vector<std::string> voiceApps() const;

  // {"id", "name"} of the built-in voice apps.
  static nlohmann::json defaultVoiceApps();
  // The most recently created controller still alive, or null.
  static OrbAudio* sharedInstance();

 private:
  struct Link;
  void check(bool force);
  void heard();
  void soundNow();
  // Signals the first sound when `now` holds any.
  void soundIfHeard(const OrbBands& now);
  void setState(std::string text);
  std::string pausedText() const;

  AudioTap* capture_;
  Scheduler* scheduler_;
  std::unique_ptr<SystemAudioTap> tap_;
  std::shared_ptr<Link> link_;  // lets callbacks reach the queue while the controller lives
  std::optional<Scheduler::TimerId> timer_;  // main thread

  // Owned by q_.
  bool checking_ = false;  // between start() and stop()
  bool allSound_ = false;
  std::vector<std::string> voiceApps_;
  bool listening_ = false;
  std::set<Pause> paused_;
  std::uint64_t resumeGen_ = 0;
  std::atomic<std::uint64_t> nextGen_{0};

  mutable std::mutex stateMu_;
  std::string state_ = "starting";
  mutable std::mutex extLock_;
  std::optional<OrbBands> externalBands_;
  std::atomic<bool> awaiting_{false};
  std::mutex soundMu_;
  std::function<void()> onSound_;

  // Declared last: destroyed first, running what is queued while the rest
  // still exists.
  mutable SerialQueue q_{"vdb.audio.control"};
};

}  // namespace tavix

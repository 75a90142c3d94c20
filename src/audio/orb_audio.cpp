/*
 * Keeps one capture running on the streams that should drive the orb and hands out its levels
 * merged with those set from outside. Settings, timer ticks, stream changes and pauses become jobs
 * on one serial queue, where check compares the wanted streams with the running tap and starts,
 * keeps or stops it. Levels and the wake-up signal bypass that queue and rely on their own locks
 * and atomics.
 */
#include "audio/orb_audio.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "audio/band_meter.h"
#include "audio/system_audio_tap.h"
#include "core/app_error.h"
#include "core/log.h"
#include "platform/audio_tap.h"

namespace tavix {
namespace {

constexpr const char* kOwnId = "com.orvanesoft.vendrel-dashboard";
constexpr auto kFreshLevels = std::chrono::milliseconds(250);

std::atomic<OrbAudio*> shared{nullptr};

}  // namespace

// Callbacks from the scheduler and the capture thread go through this, so
// that once the controller is gone they do nothing.
struct OrbAudio::Link {
  std::mutex mu;
  OrbAudio* owner = nullptr;

  // The lock covers queueing the job, not running it, so the destructor cannot clear owner halfway
  // through. A queued job may use the raw pointer because the queue is destroyed before the other
  // members.
  void post(std::function<void(OrbAudio&)> job) {
    std::lock_guard lock(mu);
    if (!owner) return;
    owner->q_.async([o = owner, job = std::move(job)] { job(*o); });
  }
};

std::string OrbAudio::rawValue(Pause reason) {
  switch (reason) {
    case Pause::screens:
      return "display asleep";
    case Pause::system:
      return "computer asleep";
    case Pause::session:
      return "user switched out";
  }
  return "";
}

OrbAudio::OrbAudio(AudioTap* capture, Scheduler* scheduler)
    : capture_(capture), scheduler_(scheduler), link_(std::make_shared<Link>()) {
  link_->owner = this;
  for (const auto& app : defaultVoiceApps()) voiceApps_.push_back(app.at("id").get<std::string>());
  if (capture_ && scheduler_) tap_ = std::make_unique<SystemAudioTap>(*capture_, [this] { heard(); });
  else state_ = "system audio capture is not available";
  shared = this;
}

OrbAudio::~OrbAudio() {
  OrbAudio* self = this;
  // A newer controller may have taken the slot; it is cleared only while it still names this one.
  shared.compare_exchange_strong(self, nullptr);
  if (capture_) capture_->setOnChange(nullptr);
  {
    std::lock_guard lock(link_->mu);
    link_->owner = nullptr;
  }
  if (timer_) scheduler_->cancel(*timer_);
  q_.sync([this] {
    if (tap_) tap_->stop();
  });
}

OrbAudio* OrbAudio::sharedInstance() { return shared.load(); }

nlohmann::json OrbAudio::defaultVoiceApps() {
  return nlohmann::json::array({{{"id", "com.vexilon.murn"}, {"name", "Vendrel"}},
                                {{"id", kOwnId}, {"name", "Tavix"}}});
}

void OrbAudio::configure(const nlohmann::json& settings) {
  const auto source = settings.find("orbSource");
  const bool all = source != settings.end() && source->is_string() && source->get<std::string>() == "all";
  nlohmann::json apps = defaultVoiceApps();
  const auto chosen = settings.find("orbVoiceApps");
  // One entry that is not an object rejects the whole list and keeps the defaults, while an empty
  // array is accepted and means no app.
  if (chosen != settings.end() && chosen->is_array() &&
      std::all_of(chosen->begin(), chosen->end(), [](const nlohmann::json& a) { return a.is_object(); })) {
    apps = *chosen;
  }
  std::vector<std::string> ids;
  for (const auto& app : apps) {
    const auto id = app.find("id");
    if (id != app.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  // An empty choice stays empty, so that check reports that no app is chosen instead of listening
  // to the dashboard alone.
  if (!ids.empty() && std::find(ids.begin(), ids.end(), kOwnId) == ids.end()) ids.emplace_back(kOwnId);
  q_.async([this, all, ids = std::move(ids)] {
    if (all == allSound_ && ids == voiceApps_) return;
    allSound_ = all;
    voiceApps_ = ids;
    check(true);
  });
}

void OrbAudio::start() {
  if (!tap_ || timer_) return;
  q_.async([this] {
    checking_ = true;
    if (!listening_) {
      capture_->setOnChange([link = link_] { link->post([](OrbAudio& o) { o.check(false); }); });
      listening_ = true;
    }
    check(false);
  });
  timer_ = scheduler_->every(checkSeconds, [link = link_] { link->post([](OrbAudio& o) { o.check(false); }); });
}

void OrbAudio::stop() {
  if (timer_) scheduler_->cancel(*timer_);
  timer_.reset();
  q_.sync([this] {
    checking_ = false;
    if (tap_) tap_->stop();
  });
}

// Leaves wanted unset for all sound, otherwise fills it with the chosen apps' streams. A live tap
// already on those streams is kept unless force is set; after a failed start the state holds the
// error until a later check.
void OrbAudio::check(bool force) {
  // Before start() and after stop() nothing may start the tap.
  if (!checking_ || !tap_ || !paused_.empty()) return;
  SystemAudioTap::Streams wanted;
  if (!allSound_) {
    wanted = tap_->voiceProcessObjects(voiceApps_);
    if (wanted->empty()) {
      if (tap_->isRunning() || tap_->processes()) tap_->stop();
      setState(voiceApps_.empty() ? "no voice app chosen" : "waiting for the voice app");
      return;
    }
  }
  if (!force && tap_->isRunning() && tap_->processes() == wanted && tap_->alive()) {
    setState("live");
    return;
  }
  try {
    tap_->start(wanted);
    setState("live");
  } catch (const AppError& e) {
    setState(e.description());
    log("audio: " + e.description());
  }
}

void OrbAudio::pause(Pause reason, bool wait) {
  // Numbers order pauses and resumes by call. If a resume takes 1 and a pause then takes 2, the
  // delayed job of 1 finds resumeGen_ at 2 and leaves the tap alone.
  const std::uint64_t gen = ++nextGen_;
  auto step = [this, reason, gen] {
    const bool wasEmpty = paused_.empty();
    paused_.insert(reason);
    resumeGen_ = gen;
    if (tap_) {
      if (wasEmpty && tap_->isRunning()) log("audio: tap released (" + rawValue(reason) + ")");
      tap_->stop();
    }
    setState(pausedText());
  };
  if (wait) {
    q_.sync(step);
  } else {
    q_.async(step);
  }
}

void OrbAudio::resume(const std::set<Pause>& reasons) {
  const std::uint64_t gen = ++nextGen_;
  q_.async([this, reasons, gen] {
    // With nothing paused the number is not recorded, so this call's delayed job does nothing and
    // an earlier resume still pending stays valid.
    if (paused_.empty()) return;
    for (Pause r : reasons) paused_.erase(r);
    resumeGen_ = gen;
    if (!paused_.empty()) setState(pausedText());
  });
  if (!scheduler_) return;
  scheduler_->after(resumeDelay, [link = link_, gen] {
    link->post([gen](OrbAudio& o) {
      if (o.resumeGen_ != gen || !o.paused_.empty() || !o.checking_ || !o.tap_) return;
      log("audio: re-engaging the tap after wake");
      o.setState("starting");
      o.check(false);
    });
  });
}

std::string OrbAudio::pausedText() const {
  std::vector<std::string> names;
  for (Pause p : paused_) names.push_back(rawValue(p));
  // Sorted by text, not enum order: screens and system give "waiting: paused, computer asleep,
  // display asleep".
  std::sort(names.begin(), names.end());
  std::string text = "waiting: paused, ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

void OrbAudio::setState(std::string text) {
  std::lock_guard lock(stateMu_);
  state_ = std::move(text);
}

std::string OrbAudio::state() const {
  std::lock_guard lock(stateMu_);
  return state_;
}

std::vector<std::string> OrbAudio::voiceApps() const {
  std::vector<std::string> out;
  q_.sync([this, &out] { out = voiceApps_; });
  return out;
}

OrbBands OrbAudio::bands() const {
  OrbBands levels;
  // The meter changes its levels only when samples arrive, so without the age test a stalled
  // stream would leave the orb frozen at its last level.
  if (tap_ && tap_->isRunning() && tap_->meter().calledWithin(kFreshLevels)) {
    levels = tap_->meter().bands();
  }
  std::optional<OrbBands> ext;
  {
    std::lock_guard lock(extLock_);
    ext = externalBands_;
  }
  if (!ext) return levels;
  return {std::max(levels.size, ext->size), std::max(levels.glow, ext->glow), std::max(levels.shimmer, ext->shimmer)};
}

void OrbAudio::setExternalBands(const std::optional<OrbBands>& bands) {
  {
    std::lock_guard lock(extLock_);
    externalBands_ = bands;
  }
  if (bands) soundNow();
}

void OrbAudio::setOnSound(std::function<void()> onSound) {
  std::lock_guard lock(soundMu_);
  onSound_ = std::move(onSound);
}

void OrbAudio::awaitSound() {
  // Set before the levels are read: sound arriving in between is then caught by heard, whereas the
  // other order could miss it and leave the orb asleep.
  awaiting_ = true;
  // Levels that came in since the orb was last looked at.
  soundIfHeard(bands());
}

// On the tap's thread, after each piece of sound: cheap while nobody waits.
void OrbAudio::heard() {
  if (awaiting_) soundIfHeard(tap_->meter().bands());
}

void OrbAudio::soundIfHeard(const OrbBands& now) {
  if (now.size > 0 || now.glow > 0 || now.shimmer > 0) soundNow();
}

void OrbAudio::soundNow() {
  // The exchange lets a single caller through when the tap and the voice session signal at the
  // same moment.
  if (!awaiting_.exchange(false)) return;
  // Held during the call, so setOnSound returns only once a running callback has finished; a
  // callback that called setOnSound would deadlock.
  std::lock_guard lock(soundMu_);
  if (onSound_) onSound_();
}

void OrbAudio::setVoiceBands(float size, float glow, float shimmer) {
  std::optional<OrbBands> bands;
  // One level above the threshold is enough to keep all three: 1.7, 0, 0 is stored as 1, 0, 0,
  // while 0.001 for each stores none and signals nothing.
  if (size > 0.001f || glow > 0.001f || shimmer > 0.001f) bands = OrbBands{clamp01(size), clamp01(glow), clamp01(shimmer)};
  setExternalBands(bands);
}

}  // namespace tavix

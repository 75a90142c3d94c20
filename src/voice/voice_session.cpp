#include "voice/voice_session.h"

#include <cmath>
#include <cstdio>

#include "assistant/profile.h"
#include "audio/orb_audio.h"
#include "core/keychain.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/main_thread.h"
#include "platform/mp3_decoder.h"
#include "voice/agent_greeting.h"
#include "voice/assistant_turns.h"
#include "voice/dideruvod_context.h"
#include "voice/speech_text.h"
#include "voice/voice_usage.h"

namespace tavix {
namespace {

using nlohmann::json;

constexpr const char* kKeyAccount = "elevenlabs-key";
constexpr double kMeterSeconds = 1.0 / 60.0;
constexpr std::size_t kMeterStep = 256;
// Each channel's share of the metered mono sample.
constexpr float kMeterGain = 0.36f;

// The sound mixed down to mono for the meter.
std::vector<float> meterSamples(const Sound& sound) {
  std::vector<float> mono(sound.frames());
  const float share = kMeterGain / static_cast<float>(sound.channels);
  for (std::size_t f = 0; f < mono.size(); ++f) {
    float sum = 0;
    for (std::uint32_t c = 0; c < sound.channels; ++c) sum += sound.samples[f * sound.channels + c];
    mono[f] = sum * share;
  }
  return mono;
}

// " " + detail.message of a JSON error body, or nothing.
std::string errorDetail(const std::string& body) {
  const auto answer = JsonText::parseObject(body);
  if (!answer) return "";
  const auto detail = answer->find("detail");
  if (detail == answer->end() || !detail->is_object()) return "";
  const auto message = detail->find("message");
  if (message == detail->end() || !message->is_string() || message->get<std::string>().empty()) return "";
  return " " + message->get<std::string>();
}

}  // namespace

VoiceSessionManager::VoiceSessionManager() : VoiceSessionManager(Options{}) {}

VoiceSessionManager::VoiceSessionManager(Options options)
    : options_(std::move(options)), service_(options_.serviceBase), sessionStartedAt_(now()) {}

VoiceSessionManager::~VoiceSessionManager() {
  stopAgent();
  stopVoiceReplyWatcher();
  cancelPendingTurn();
  if (meterTimer_ && options_.scheduler) options_.scheduler->cancel(*meterTimer_);
  if (options_.player) options_.player->stop();
}

std::chrono::system_clock::time_point VoiceSessionManager::now() const {
  return options_.scheduler ? options_.scheduler->now() : std::chrono::system_clock::now();
}

std::optional<std::string> VoiceSessionManager::key() const {
  const auto stored = Keychain::get(kKeyAccount);
  if (!stored) return std::nullopt;
  std::string trimmed = Text::trim(*stored);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// ---- settings ----

std::string VoiceSessionManager::resolvedVoiceId(const json& settings) { return Profile::resolvedVoiceId(settings); }

std::string VoiceSessionManager::resolvedModelId(const json& settings) {
  return Payload(settings).trimmed("elevenLabsModelId").value_or(std::string(defaultModelId));
}

std::string VoiceSessionManager::resolvedSttEngine(const json& settings) {
  std::string engine = Text::trim(Payload(settings).string("elevenLabsSttEngine").value_or("auto"));
  for (char& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return engine == "whisper" || engine == "apple" ? engine : "auto";
}

long VoiceSessionManager::durationSeconds(std::chrono::system_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const long rounded = std::isfinite(seconds) ? std::lround(seconds) : 0;
  return rounded < 2 ? 1 : rounded;
}

// ---- state ----

json VoiceSessionManager::stateSnapshot() const {
  const json settings = Settings::current();
  const Payload read(settings);
  return {
      {"enabled", read.flag("elevenLabsEnabled")},
      {"active", active_},
      {"phase", phase_},
      {"sessionId", sessionId_},
      {"voiceId", resolvedVoiceId(settings)},
      {"modelId", resolvedModelId(settings)},
      {"sttEngine", resolvedSttEngine(settings)},
      {"bargeIn", read.boolean("elevenLabsBargeIn").value_or(true)},
      {"hasKey", Keychain::get(kKeyAccount).has_value()},
      {"transcript", lastTranscript_},
      {"reply", lastReply_},
      {"error", lastError_},
  };
}

void VoiceSessionManager::pushState() {
  json state = stateSnapshot();
  if (MainThread::isCurrent()) {
    if (onStateChange) onStateChange(state);
    return;
  }
  MainThread::post([this, weak = std::weak_ptr<bool>(alive_), state = std::move(state)] {
    if (!weak.expired() && onStateChange) onStateChange(state);
  });
}

void VoiceSessionManager::settlePhase() { phase_ = active_ ? "listening" : "idle"; }

// ---- the session ----

void VoiceSessionManager::startSession() {
  const json settings = Settings::current();
  if (Payload(settings).boolean("elevenLabsEnabled") != true) {
    lastError_ = "Turn on the voice integration in Settings › Voice first.";
    phase_ = "error";
    pushState();
    return;
  }
  const auto apiKey = key();
  if (!apiKey) {
    lastError_ = "Add your ElevenLabs API key in Settings › Voice.";
    phase_ = "error";
    pushState();
    return;
  }
  // One session at a time: a running one ends first, as if stopped.
  if (active_) stopSession(false);

  lastError_.clear();
  active_ = true;
  sessionId_ = AssistantTurns::newTurnId();
  sessionStartedAt_ = now();
  chatHistory_.clear();
  transcriptTurns_.clear();
  cancelPendingTurn();

  const json current = Settings::current();
  const std::string voice = resolvedVoiceId(current);
  const std::string model = resolvedModelId(current);
  log("voice: session started (id=" + sessionId_ +
      ", Two-Tier T.O.V.R.I.N. ConvAI WebSocket + Assistant Webhook Hybrid, agent=" +
      std::string(VoiceService::agentId) + ", voiceId=" + voice + ", model=" + model + ")");
  phase_ = "listening";
  pushState();
  startVoiceReplyWatcher();
  startAgent(*apiKey, voice, formOfAddress(current));
}

void VoiceSessionManager::clearStartError() {
  if (active_ || (phase_ != "error" && phase_ != "idle")) return;
  phase_ = "idle";
  lastError_.clear();
}

void VoiceSessionManager::stopSession(bool notifyUI) {
  const bool wasActive = active_;
  const std::string id = sessionId_;
  const long duration = durationSeconds(now() - sessionStartedAt_);
  std::vector<json> turns = std::move(transcriptTurns_);
  transcriptTurns_.clear();
  active_ = false;
  phase_ = "idle";
  stopAgent();
  stopVoiceReplyWatcher();
  cancelPendingTurn();
  stopPlayback();
  setVoiceBands({});
  if (notifyUI) pushState();
  log("voice: session stopped");
  if (!wasActive) return;
  SessionEnd end{id, duration, std::move(turns)};
  postVoiceCallEndedSummary(end);
  if (onSessionEnd) onSessionEnd(end);
  fetchSubscriptionUsage();
}



// ---- usage ----

void VoiceSessionManager::fetchSubscriptionUsage(const std::function<void()>& completion) {
  const auto publish = [this, completion](const json& usage, bool keep) {
    if (keep) lastUsage_ = usage;
    if (onUsageUpdate) onUsageUpdate(usage);
    if (completion) completion();
  };
  const auto apiKey = key();
  if (!apiKey) {
    publish(VoiceUsage::noKey(), true);
    return;
  }
  Http::shared().send(service_.subscription(*apiKey),
                      [this, weak = std::weak_ptr<bool>(alive_), publish](const HttpResponse& response) {
                        if (weak.expired()) return;
                        if (auto why = VoiceUsage::problem(response)) {
                          log("voice: fetchSubscriptionUsage failed (" + *why + ")");
                          publish(VoiceUsage::failure(*why), false);
                          return;
                        }
                        const json usage = VoiceUsage::parse(JsonText::parseObject(response.body).value_or(json::object()), now());
                        log(VoiceUsage::logLine(usage));
                        publish(usage, true);
                      });
}

// ---- speech ----

void VoiceSessionManager::speak(const std::string& text, const std::optional<std::string>& voiceIdOverride,
                                const std::optional<std::string>& modelIdOverride, const Done& done) {
  const auto fail = [&done](const std::string& why) {
    if (done) done(false, why);
  };
  const std::string trimmed = Text::trim(text);
  if (trimmed.empty()) return fail("Nothing to speak.");
  const auto apiKey = key();
  if (!apiKey) {
    lastError_ = "ElevenLabs API key not found in the keyring.";
    pushState();
    return fail(lastError_);
  }
  const json settings = Settings::current();
  const std::string overrideVoice = Text::trim(voiceIdOverride.value_or(""));
  const std::string overrideModel = Text::trim(modelIdOverride.value_or(""));
  const std::string voice = overrideVoice.empty() ? resolvedVoiceId(settings) : overrideVoice;
  const std::string model = overrideModel.empty() ? resolvedModelId(settings) : overrideModel;

  const std::string spoken = speechRequestText(trimmed);
  const json body = {
      {"text", spoken},
      {"model_id", model},
      {"apply_text_normalization", "on"},
      {"voice_settings", {{"stability", 0.45}, {"similarity_boost", 0.8}, {"style", 0.0}, {"use_speaker_boost", true}}},
  };
  auto request = service_.speech(voice, VoiceService::mp3Format, *apiKey, body);
  if (!request) {
    lastError_ = "Invalid ElevenLabs Voice ID (" + voice + ").";
    pushState();
    return fail(lastError_);
  }

  // One reply at a time: this one drops any reply still on its way, spoken
  // (mp3) or through the agent (PCM).
  stopPlayback();
  ++pcmGen_;
  lastReply_ = trimmed;
  lastError_.clear();
  phase_ = "speaking";
  pushState();

  const std::uint64_t gen = speechGen_;
  speechFetching_ = true;
  Http::shared().send(std::move(*request), [this, weak = std::weak_ptr<bool>(alive_), gen, done](
                                               const HttpResponse& response) {
    if (weak.expired() || gen != speechGen_) return;  // cancelled by a later reply or a stop
    speechFetching_ = false;
    if (response.error.empty() && response.status >= 200 && response.status <= 299 && !response.body.empty()) {
      playReply(response.body, done);
      return;
    }
    const std::string detail = errorDetail(response.body);
    const std::string sentence = "ElevenLabs TTS returned HTTP " + std::to_string(response.status) + "." + detail;
    log("voice: TTS error " + std::to_string(response.status) + " " + response.error + detail);
    lastError_ = sentence;
    settlePhase();
    pushState();
    if (done) done(false, sentence);
  });
}

void VoiceSessionManager::playReply(const std::string& mp3, const Done& done) {
  auto sound = decodeMp3(mp3);
  std::string why;
  if (!sound) {
    why = "the audio could not be decoded";
  } else if (!options_.player) {
    why = "there is no sound output";
  } else {
    playbackPCM_ = meterSamples(*sound);
    playbackSampleRate_ = sound->sampleRate;
    playbackCursor_ = 0;
    playbackMeter_.reset(playbackSampleRate_);
    const std::uint64_t gen = speechGen_;
    why = options_.player->play(std::move(*sound), [this, weak = std::weak_ptr<bool>(alive_), gen] {
      if (!weak.expired() && gen == speechGen_) replyFinished();
    });
    playback_.replyPlaying = why.empty();
    playback_.bargeReset = true;
  }
  if (!why.empty()) {
    const std::string message = "Couldn't play ElevenLabs audio: " + why;
    log("voice: " + message);
    playbackPCM_.clear();
    lastError_ = message;
    settlePhase();
    pushState();
    if (done) done(false, message);
    return;
  }
  if (options_.scheduler) {
    if (meterTimer_) options_.scheduler->cancel(*meterTimer_);
    meterTimer_ = options_.scheduler->every(kMeterSeconds, [this, weak = std::weak_ptr<bool>(alive_)] {
      if (!weak.expired()) meterTick();
    });
  }
  if (done) done(true, std::nullopt);
}

void VoiceSessionManager::replyFinished() {
  stopPlayback();
  settlePhase();
  pushState();
}

void VoiceSessionManager::meterTick() {
  if (!options_.player || !options_.player->isPlaying()) {
    setOrbBands(std::nullopt);
    if (meterTimer_ && options_.scheduler) options_.scheduler->cancel(*meterTimer_);
    meterTimer_.reset();
    return;
  }
  if (playbackPCM_.empty()) return;
  const double at = options_.player->currentTime() * playbackSampleRate_;
  const std::size_t target =
      at <= 0 ? 0 : std::min(playbackPCM_.size(), static_cast<std::size_t>(at));
  if (playbackCursor_ < target) {
    const std::size_t until = std::min(playbackPCM_.size(), std::max(target, playbackCursor_ + kMeterStep));
    for (; playbackCursor_ < until; ++playbackCursor_) playbackMeter_.push(playbackPCM_[playbackCursor_]);
  } else {
    for (std::size_t i = 0; i < kMeterStep; ++i) playbackMeter_.push(0);
  }
  const OrbBands bands = playbackMeter_.bands();
  // The one glow the barge-in threshold follows, whichever voice is heard.
  playback_.smoothGlow = bands.glow;
  setOrbBands(bands);
}

void VoiceSessionManager::useOrb(OrbAudio* orb) {
  std::lock_guard lock(orbMu_);
  orb_ = orb;
  orbReleased_ = false;
}

void VoiceSessionManager::releaseOrb() {
  std::lock_guard lock(orbMu_);  // waits out a write under way on an audio thread
  orb_ = nullptr;
  orbReleased_ = true;
}

void VoiceSessionManager::setOrbBands(const std::optional<OrbBands>& bands) {
  std::lock_guard lock(orbMu_);
  if (orb_) orb_->setExternalBands(bands);
}

void VoiceSessionManager::setVoiceBands(const AgentAudio::VoiceBands& bands) {
  std::lock_guard lock(orbMu_);
  OrbAudio* orb = orb_ ? orb_ : orbReleased_ ? nullptr : OrbAudio::sharedInstance();
  if (orb) orb->setVoiceBands(static_cast<float>(bands.size), static_cast<float>(bands.glow), static_cast<float>(bands.shimmer));
}

void VoiceSessionManager::stopPlayback() {
  ++speechGen_;  // a reply on its way is dropped, its completion never runs
  speechFetching_ = false;
  if (meterTimer_ && options_.scheduler) options_.scheduler->cancel(*meterTimer_);
  meterTimer_.reset();
  if (options_.player) options_.player->stop();
  playbackPCM_.clear();
  playbackCursor_ = 0;
  playbackMeter_.reset(playbackSampleRate_);
  playback_.smoothGlow = 0;
  lastPlaybackEndTime_ = now();
  playback_.replyPlaying = false;
  playback_.lastPlaybackEnd = steadySeconds();
  setOrbBands(std::nullopt);
}

}  // namespace tavix

// The live agent inside the voice session: the socket's events, the
// microphone going up, and the agent's speech coming down to the output
// and the orb.
#include <algorithm>
#include <cmath>

#include "audio/orb_audio.h"
#include "core/config.h"
#include "core/iso_time.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/http.h"
#include "platform/main_thread.h"
#include "platform/mic_capture.h"
#include "platform/stream_player.h"
#include "voice/agent_greeting.h"
#include "voice/agent_todo.h"
#include "voice/assistant_turns.h"
#include "voice/dideruvod_context.h"
#include "voice/speech_text.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

constexpr std::size_t kPcmChunkBytes = 4800;

}  // namespace

Http& VoiceSessionManager::http() const { return options_.http ? *options_.http : Http::shared(); }

double VoiceSessionManager::steadySeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void VoiceSessionManager::startAgent(const std::string& key, const std::string& voice, const std::string& callAs) {
  if (!options_.sockets) return;
  if (!agent_) {
    greetings_ = std::make_unique<GreetingPicker>(options_.prefs ? *options_.prefs : Config::prefs());
    AgentTools tools;
    tools.addTodo = [this](const std::string& text, const std::string& category, bool urgent,
                           std::function<void(bool added)> done) {
      if (!editData) {
        done(false);
        return;
      }
      editData(
          [settings = Settings::current(), text, category, urgent](DataStore& store) -> Refusal {
            if (AgentTodo::add(store, settings, text, category, urgent)) return std::nullopt;
            return "The to-do was not added.";
          },
          [weak = std::weak_ptr<bool>(alive_), done = std::move(done)](const Refusal& refusal) {
            if (!weak.expired()) done(!refusal);
          });
    };
    tools.askAssistant = [this](const std::string& request) { dispatchBackgroundTurnToAssistant(request); };
    tools.lastTranscript = [this] { return lastTranscript_; };
    tools.todosPrivate = [this] { return store_ && AgentTodo::isPrivate(*store_); };
    const auto host = HttpRules::parse(options_.serviceBase);
    agent_ = std::make_unique<AgentClient>(
        AgentClient::Options{host ? host->host : "", std::string(VoiceService::agentId)}, http(), *options_.sockets,
        *greetings_, static_cast<AgentListener&>(*this), std::move(tools), [] { return buildDideruvodContext(); });
    MicUplink::Hooks hooks;
    // A snapshot: the microphone's thread never waits on the settings'
    // lock, which a save holds through its file write.
    hooks.settings = [this] { return AgentAudio::BargeSettings{bargeEnabled_, bargeThreshold_}; };
    hooks.send = [agent = agent_.get()](std::span<const std::int16_t> frame) { agent->sendMicFrame(frame); };
    hooks.interrupt = [this, weak = std::weak_ptr<bool>(alive_)] {
      MainThread::post([this, weak] {
        if (!weak.expired()) interruptConvAIPlayback();
      });
    };
    hooks.now = [this] { return steadySeconds(); };
    uplink_ = std::make_unique<MicUplink>(playback_, std::move(hooks));
  }
  settingsChanged();
  playback_.sessionActive = true;
  setupConvPlaybackEngine();
  agent_->start(key, voice, callAs);
}

void VoiceSessionManager::settingsChanged() {
  const auto barge = AgentAudio::bargeSettings(Settings::current());
  bargeEnabled_ = barge.enabled;
  bargeThreshold_ = barge.threshold;
}

void VoiceSessionManager::stopAgent() {
  playback_.sessionActive = false;
  if (options_.mic) options_.mic->stop();  // the microphone thread is done with us once this returns
  if (agent_) agent_->stop();
  ++pcmGen_;
  stopConvPlaybackEngine();
}

// ---- the agent's events ----

void VoiceSessionManager::agentConnected() {
  if (!options_.mic || !uplink_) return;
  const auto why = options_.mic->start(MicCapture::Format::Float32, [uplink = uplink_.get()](const MicBuffer& buffer) {
    uplink->onBuffer(buffer);
  });
  if (why) {
    log("voice: ConvAI audioEngine start failed: " + *why);
  } else {
    log("voice: ConvAI 16kHz PCM mic streaming active (output=" + std::string(VoiceService::pcmFormat) + ")");
  }
}

void VoiceSessionManager::agentAudio(const std::string& pcm16) { enqueueConvAIPCM16(pcm16); }

void VoiceSessionManager::addTranscriptTurn(const std::string& role, const std::string& text) {
  transcriptTurns_.push_back({{"role", role},
                              {"speaker", role == "user" ? "User" : "T.O.V.R.I.N."},
                              {"text", text},
                              {"timestamp", iso8601(now())}});
}

void VoiceSessionManager::agentReply(const std::string& text) {
  lastReply_ = text;
  addTranscriptTurn("assistant", text);
  pushState();
}

void VoiceSessionManager::userSaid(const std::string& text) {
  const std::string said = AssistantTurns::normalizeUserTranscript(text);
  if (said.empty()) return;
  lastTranscript_ = said;
  addTranscriptTurn("user", said);
  pushState();
  if (!options_.scheduler) return;
  // The check belongs to this call: words of a call that has ended are not
  // dispatched under the next one's id.
  options_.scheduler->after(AssistantTurns::triggerCheckDelaySeconds, [this, weak = std::weak_ptr<bool>(alive_), said,
                                                                       session = sessionId_] {
    if (weak.expired() || !active_ || sessionId_ != session) return;
    if (now() - lastDispatchedWebhookTime_ < std::chrono::duration<double>(AssistantTurns::triggerQuietSeconds)) return;
    inspectUserTranscriptForBackgroundAction(said);
  });
}

void VoiceSessionManager::agentInterrupted() { interruptConvAIPlayback(); }

void VoiceSessionManager::agentEnded(bool lost) {
  if (!lost) {
    stopSession(true);
    return;
  }
  // A dead call never shows "listening": stop quietly, then say why.
  stopSession(false);
  lastError_ = AgentClient::lostSentence;
  phase_ = "error";
  pushState();
}

// ---- the agent's speech ----

void VoiceSessionManager::setupConvPlaybackEngine() {
  stopConvPlaybackEngine();
  if (!options_.agentPlayer) return;
  const std::string why = options_.agentPlayer->open(AgentAudio::agentRate, [this](std::span<const float> samples) {
    playbackTap(samples);
  });
  if (!why.empty()) log("voice: convPlaybackEngine start error: " + why);
}

void VoiceSessionManager::stopConvPlaybackEngine() {
  if (options_.agentPlayer) options_.agentPlayer->close();
  agentFallsSilent();
}

// Nothing of the agent is queued or heard any more: counts, glow, meter and
// the orb's voice levels at rest.
void VoiceSessionManager::agentFallsSilent() {
  queuedFrames_ = 0;
  playback_.pendingBuffers = 0;
  playback_.agentSpeaking = false;
  playback_.smoothGlow = 0;
  {
    std::lock_guard lock(agentMeterMu_);
    agentMeter_.reset(AgentAudio::agentRate);
  }
  setVoiceBands({});
}

void VoiceSessionManager::playbackTap(std::span<const float> samples) {
  if (!playback_.agentSpeaking && playback_.pendingBuffers <= 0) return;
  if (samples.empty()) return;
  AgentAudio::VoiceBands meter;
  {
    std::lock_guard lock(agentMeterMu_);
    for (float s : samples) agentMeter_.push(s);
    const OrbBands bands = agentMeter_.bands();
    meter = {bands.size, bands.glow, bands.shimmer};
  }
  const auto bands = AgentAudio::playingBands(AgentAudio::level(samples), meter, playback_.smoothGlow);
  playback_.smoothGlow = bands.glow;
  setVoiceBands(bands);
}

void VoiceSessionManager::enqueueConvAIPCM16(const std::string& bytes) {
  // 16-bit samples (an odd last byte is none), counted before any is
  // converted: speech past the bound costs nothing but this.
  const std::size_t frames = bytes.size() / 2;
  if (frames == 0) return;
  if (!options_.agentPlayer) return;
  if (!options_.agentPlayer->isOpen()) setupConvPlaybackEngine();
  if (!options_.agentPlayer->isOpen()) return;
  if (queuedFrames_ + frames > maxQueuedAgentFrames) {
    // The output plays in real time: past this the agent's speech is dropped
    // rather than held without end.
    if (!droppingAgentAudio_) {
      log("voice: agent audio queue full (" + std::to_string(queuedFrames_ / static_cast<std::size_t>(AgentAudio::agentRate)) +
          " s queued); dropping agent audio until it plays down");
    }
    droppingAgentAudio_ = true;
    return;
  }
  droppingAgentAudio_ = false;
  std::vector<float> samples = AgentAudio::fromPcm16(bytes);
  queuedFrames_ += frames;
  const double level = AgentAudio::level(samples);
  const int pending = ++playback_.pendingBuffers;
  playback_.agentSpeaking = true;
  if (phase_ != "speaking") {
    phase_ = "speaking";
    pushState();
  }
  if (pending == 1 && level > 0.005) {
    const auto bands = AgentAudio::firstChunkBands(level, playback_.smoothGlow);
    playback_.smoothGlow = bands.glow;
    setVoiceBands(bands);
  }
  options_.agentPlayer->enqueue(std::move(samples), [this, weak = std::weak_ptr<bool>(alive_), frames] {
    if (!weak.expired()) bufferDone(frames);
  });
}

void VoiceSessionManager::bufferDone(std::size_t frames) {
  queuedFrames_ -= std::min(frames, queuedFrames_);
  if (playback_.pendingBuffers.fetch_sub(1) > 1) return;
  playback_.lastPlaybackEnd = steadySeconds();
  agentFallsSilent();
  if (active_ && phase_ == "speaking") {
    phase_ = "listening";
    pushState();
  }
}

void VoiceSessionManager::interruptConvAIPlayback() {
  ++pcmGen_;
  if (options_.agentPlayer) options_.agentPlayer->flush();
  stopPlayback();
  agentFallsSilent();
  if (active_) {
    phase_ = "listening";
    pushState();
  }
}

void VoiceSessionManager::speakConvAIPCM(const std::string& text) {
  const std::string trimmed = Text::trim(text);
  if (trimmed.empty()) return;
  const auto apiKey = key();
  if (!apiKey) return;
  const std::string spoken = speechRequestText(trimmed);
  const nlohmann::json body = {
      {"text", spoken},
      {"model_id", std::string(defaultModelId)},
      {"apply_text_normalization", "on"},
      {"voice_settings", {{"stability", 0.35}, {"similarity_boost", 0.85}, {"style", 0.15}, {"use_speaker_boost", true}}},
  };
  auto request = service_.speech(resolvedVoiceId(Settings::current()), VoiceService::pcmFormat, *apiKey, body);
  if (!request) return;
  // A spoken reply still on its way is dropped for this one; one already
  // playing plays on.
  if (speechFetching_) {
    ++speechGen_;
    speechFetching_ = false;
  }
  lastReply_ = trimmed;
  lastError_.clear();
  pushState();
  const std::uint64_t gen = ++pcmGen_;
  http().send(std::move(*request), [this, weak = std::weak_ptr<bool>(alive_), gen](const HttpResponse& response) {
    if (weak.expired() || gen != pcmGen_ || !active_) return;
    if (!response.error.empty() || response.status < 200 || response.status > 299 || response.body.empty()) {
      log("voice: speakConvAIPCM HTTP " + std::to_string(response.status) + " " + response.error);
      // Nothing will play: a "speaking" left by a reply this one dropped ends here.
      if (phase_ == "speaking" && playback_.pendingBuffers <= 0 && !playback_.replyPlaying) {
        settlePhase();
        pushState();
      }
      return;
    }
    const std::size_t even = response.body.size() & ~std::size_t{1};
    for (std::size_t at = 0; at < even; at += kPcmChunkBytes) {
      enqueueConvAIPCM16(response.body.substr(at, std::min(kPcmChunkBytes, even - at)));
    }
  });
}

}  // namespace tavix

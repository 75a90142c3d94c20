#pragma once
// The voice session: the one conversational voice agent of the process, its
// state as the page shows it, the voice service's usage, and speaking
// single replies through the orb.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio/band_meter.h"
#include "platform/audio_player.h"
#include "platform/scheduler.h"
#include "voice/voice_service.h"

namespace tavix {

class OrbAudio;

// What the rest of the program asks of the voice agent; the application
// delegate is handed one.
class VoiceSession {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;

  virtual ~VoiceSession() = default;

  OrbAudio* orbAudio = nullptr;  // not owned
  Callback onStateChange;        // called on the main thread
  Callback onUsageUpdate;        // called on the main thread

  // The twelve-key state the page shows.
  virtual nlohmann::json stateSnapshot() const = 0;
  virtual bool isActive() const = 0;
  virtual const nlohmann::json& lastUsage() const = 0;

  void toggleSession() {
    if (isActive()) {
      stopSession(true);
    } else {
      startSession();
    }
  }
  virtual void startSession() = 0;
  virtual void stopSession(bool notifyUI) = 0;
  virtual void fetchSubscriptionUsage(const std::function<void()>& completion = {}) = 0;
  virtual void sendVoiceTurn(const std::string& text) = 0;
  virtual void speak(const std::string& text, const std::optional<std::string>& voiceIdOverride,
                     const std::optional<std::string>& modelIdOverride,
                     const std::function<void(bool ok, std::optional<std::string> error)>& done) = 0;
};

class VoiceSessionManager final : public VoiceSession {
 public:
  static constexpr std::string_view defaultModelId = "eleven_turbo_v2_5";
  static constexpr double webhookReplyTimeoutSeconds = 28;

  struct Options {
    Scheduler* scheduler = nullptr;  // timers and the clock; none: no meter, the system clock
    AudioPlayer* player = nullptr;   // none: replies cannot be played
    std::string serviceBase = std::string(VoiceService::defaultBase);
  };

  // A session that ended: which, how long (whole seconds, at least 1) and
  // the turns spoken in it.
  struct SessionEnd {
    std::string sessionId;
    long durationSeconds = 1;
    std::vector<nlohmann::json> turns;
  };

  VoiceSessionManager();
  explicit VoiceSessionManager(Options options);
  ~VoiceSessionManager() override;
  VoiceSessionManager(const VoiceSessionManager&) = delete;
  VoiceSessionManager& operator=(const VoiceSessionManager&) = delete;

  // Called on the main thread whenever an active session stops.
  std::function<void(const SessionEnd&)> onSessionEnd;

  nlohmann::json stateSnapshot() const override;
  bool isActive() const override { return active_; }
  const nlohmann::json& lastUsage() const override { return lastUsage_; }
  const std::string& phase() const { return phase_; }
  const std::string& sessionId() const { return sessionId_; }

  // Builds the snapshot and hands it to onStateChange on the main thread
  // (at once when called there). Any thread.
  void pushState();
  void startSession() override;
  void stopSession(bool notifyUI) override;
  void fetchSubscriptionUsage(const std::function<void()>& completion = {}) override;
  void sendVoiceTurn(const std::string& text) override;
  void speak(const std::string& text, const std::optional<std::string>& voiceIdOverride,
             const std::optional<std::string>& modelIdOverride,
             const std::function<void(bool ok, std::optional<std::string> error)>& done) override;

  // Forgets the assistant turn awaiting a reply.
  void cancelPendingTurn();
  // Stops a spoken reply that plays or is being fetched; its completion
  // never runs.
  void stopPlayback();

  static std::string resolvedVoiceId(const nlohmann::json& settings);
  static std::string resolvedModelId(const nlohmann::json& settings);
  static std::string resolvedSttEngine(const nlohmann::json& settings);
  // Whole seconds between two moments, halves away from zero, at least 1.
  static long durationSeconds(std::chrono::system_clock::duration elapsed);

 private:
  using Done = std::function<void(bool ok, std::optional<std::string> error)>;

  std::chrono::system_clock::time_point now() const;
  std::optional<std::string> key() const;  // trimmed; none when blank
  void playReply(const std::string& mp3, const Done& done);
  void replyFinished();
  void meterTick();
  void setOrbBands(const std::optional<OrbBands>& bands);
  void settlePhase();  // "listening" in a session, else "idle"
  void startAgent(const std::string& key, const std::string& voice, const std::string& address);
  void stopAgent();

  Options options_;
  VoiceService service_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // completions hold it weakly

  nlohmann::json lastUsage_ = nlohmann::json::object();
  bool active_ = false;
  std::string phase_ = "idle";
  std::string sessionId_;
  std::string lastTranscript_;
  std::string lastReply_;
  std::string lastError_;
  std::chrono::system_clock::time_point sessionStartedAt_;
  std::vector<nlohmann::json> transcriptTurns_;
  std::vector<nlohmann::json> chatHistory_;
  std::string activeTurnId_;

  // The spoken reply.
  std::uint64_t speechGen_ = 0;  // a request or sound of an older generation was cancelled
  std::optional<Scheduler::TimerId> meterTimer_;
  BandMeter playbackMeter_;
  std::vector<float> playbackPCM_;
  double playbackSampleRate_ = 44100;
  std::size_t playbackCursor_ = 0;
  float smoothGlow_ = 0;
  std::chrono::system_clock::time_point lastPlaybackEndTime_;
};

}  // namespace tavix

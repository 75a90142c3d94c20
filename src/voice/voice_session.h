#pragma once
// The voice session: the one conversational voice agent of the process, its
// state as the page shows it, the voice service's usage, and speaking
// single replies through the orb.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio/band_meter.h"
#include "core/refusal.h"
#include "platform/audio_player.h"
#include "platform/scheduler.h"
#include "voice/agent_audio.h"
#include "voice/agent_client.h"
#include "voice/voice_service.h"

namespace tavix {

class DataStore;
class GreetingPicker;
class Http;
class MicCapture;
class OrbAudio;
class Prefs;
class StreamPlayer;
class WebSocketClient;

// What the rest of the program asks of the voice agent; the application
// delegate is handed one.
class VoiceSession {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;

  virtual ~VoiceSession() = default;

  Callback onStateChange;        // called on the main thread
  Callback onUsageUpdate;        // called on the main thread
  // Runs the agent's edits of the data folder (its to-do tool) as the page's
  // own edits run: off the main thread, after which the page gets the data;
  // done runs on the main thread with the edit's refusal (none: written).
  // Unset: the tool fails.
  using DataEdit = std::function<Refusal(DataStore&)>;
  std::function<void(DataEdit edit, std::function<void(const Refusal&)> done)> editData;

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
  // A start or a typed turn that failed for want of a setting is no longer
  // the news once that setting changed: idle again, without its sentence.
  // A running session keeps its state.
  virtual void clearStartError() = 0;
  virtual void fetchSubscriptionUsage(const std::function<void()>& completion = {}) = 0;
  virtual void sendVoiceTurn(const std::string& text) = 0;
  virtual void speak(const std::string& text, const std::optional<std::string>& voiceIdOverride,
                     const std::optional<std::string>& modelIdOverride,
                     const std::function<void(bool ok, std::optional<std::string> error)>& done) = 0;
  // The app's data store, for whether the agent's to-do tool keeps to-do
  // text out of the log (not owned).
  virtual void useDataStore(DataStore* store) { (void)store; }
  // The settings record was saved: what the session keeps of it is read
  // again. Main thread.
  virtual void settingsChanged() {}
  // The orb that shows the voice's levels (not owned). Until one is given,
  // the most recent orb still alive. Main thread.
  virtual void useOrb(OrbAudio* orb) { (void)orb; }
  // The orb is about to go: once this returns no thread of the session
  // writes to any orb, until useOrb gives another. Main thread.
  virtual void releaseOrb() {}
};

class VoiceSessionManager final : public VoiceSession, private AgentListener {
 public:
  static constexpr std::string_view defaultModelId = "eleven_turbo_v2_5";
  static constexpr double webhookReplyTimeoutSeconds = 28;
  // The most of the agent's speech queued for playback: two minutes.
  static constexpr std::size_t maxQueuedAgentFrames = 120 * 22050;

  struct Options {
    Scheduler* scheduler = nullptr;  // timers and the clock; none: no meter, the system clock
    AudioPlayer* player = nullptr;   // none: replies cannot be played
    std::string serviceBase = std::string(VoiceService::defaultBase);
    // The live agent; without a socket client a session has no agent.
    WebSocketClient* sockets = nullptr;
    MicCapture* mic = nullptr;            // none: no audio goes up
    StreamPlayer* agentPlayer = nullptr;  // none: the agent's speech is dropped
    Http* http = nullptr;                 // none: Http::shared()
    Prefs* prefs = nullptr;               // the greeting's memory; none: the app's preferences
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
  void clearStartError() override;
  void fetchSubscriptionUsage(const std::function<void()>& completion = {}) override;
  void sendVoiceTurn(const std::string& text) override;
  void useDataStore(DataStore* store) override { store_ = store; }
  void settingsChanged() override;
  void useOrb(OrbAudio* orb) override;
  void releaseOrb() override;
  void speak(const std::string& text, const std::optional<std::string>& voiceIdOverride,
             const std::optional<std::string>& modelIdOverride,
             const std::function<void(bool ok, std::optional<std::string> error)>& done) override;

  // Forgets the assistant turn awaiting a reply.
  void cancelPendingTurn();
  // Speaks through the agent's audio path (PCM from the voice service).
  void speakConvAIPCM(const std::string& text);
  // One chunk of the agent's 16-bit speech; main thread.
  void enqueueConvAIPCM16(const std::string& bytes);
  // Silences the agent at once; main thread.
  void interruptConvAIPlayback();
  // Hands a turn to the user's assistant without waiting for its answer.
  void dispatchBackgroundTurnToAssistant(const std::string& text);
  const PlaybackState& playback() const { return playback_; }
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
  // The spoken reply's levels: only to an orb given by useOrb.
  void setOrbBands(const std::optional<OrbBands>& bands);
  void settlePhase();  // "listening" in a session, else "idle"
  void startAgent(const std::string& key, const std::string& voice, const std::string& address);
  void stopAgent();
  void setupConvPlaybackEngine();
  void stopConvPlaybackEngine();
  void agentFallsSilent();
  void playbackTap(std::span<const float> samples);  // the output's thread
  void bufferDone(std::size_t frames);
  // The agent's levels, any thread: to the orb given, else the most recent one.
  void setVoiceBands(const AgentAudio::VoiceBands& bands);
  void addTranscriptTurn(const std::string& role, const std::string& text);
  void inspectUserTranscriptForBackgroundAction(const std::string& text);
  std::string dataFolder(const nlohmann::json& settings) const;
  void startVoiceReplyWatcher();
  void stopVoiceReplyWatcher();
  void pollVoiceReplyFileForConvAI();
  void checkVoiceReplyFile(const std::filesystem::path& briefDir, const std::string& turnId,
                           const std::string& userText, const std::string& voiceId, const std::string& modelId);
  void turnFailed(const std::string& turnId, const std::string& sentence);
  void postVoiceCallEndedSummary(const SessionEnd& end);
  Http& http() const;
  double steadySeconds() const;

  // AgentListener
  void agentConnected() override;
  void agentAudio(const std::string& pcm16) override;
  void agentReply(const std::string& text) override;
  void userSaid(const std::string& text) override;
  void agentInterrupted() override;
  void agentEnded(bool lost) override;

  Options options_;
  VoiceService service_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // completions hold it weakly

  // The orb, written on the main thread and used from the audio threads too.
  std::mutex orbMu_;
  OrbAudio* orb_ = nullptr;   // under orbMu_
  bool orbReleased_ = false;  // under orbMu_: no orb at all, not even the most recent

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
  std::uint64_t webhookGen_ = 0;  // a typed turn's request of an older generation was cancelled

  // The spoken reply.
  std::uint64_t speechGen_ = 0;  // a request or sound of an older generation was cancelled
  bool speechFetching_ = false;  // a spoken reply's sound is on its way
  std::optional<Scheduler::TimerId> meterTimer_;
  BandMeter playbackMeter_;
  std::vector<float> playbackPCM_;
  double playbackSampleRate_ = 44100;
  std::size_t playbackCursor_ = 0;
  std::chrono::system_clock::time_point lastPlaybackEndTime_;

  // The live agent.
  DataStore* store_ = nullptr;
  PlaybackState playback_;
  std::unique_ptr<GreetingPicker> greetings_;
  std::unique_ptr<AgentClient> agent_;
  std::unique_ptr<MicUplink> uplink_;
  std::mutex agentMeterMu_;
  BandMeter agentMeter_;  // under agentMeterMu_
  std::uint64_t pcmGen_ = 0;  // a PCM reply of an older generation was cancelled
  std::size_t queuedFrames_ = 0;     // of the agent's speech, queued and not yet played
  bool droppingAgentAudio_ = false;  // the queue was full at the last chunk
  // What the microphone's thread reads of the settings (see settingsChanged).
  std::atomic<bool> bargeEnabled_{true};
  std::atomic<double> bargeThreshold_{0.18};

  // Turns handed to the assistant.
  std::optional<Scheduler::TimerId> replyPollTimer_, replyTimeoutTimer_, watcherTimer_;
  std::chrono::system_clock::time_point lastDispatchedWebhookTime_{};
  std::string lastDispatchedWebhookText_;
  std::int64_t lastVoiceReplyMtime_ = 0;
  long long lastVoiceReplySeq_ = 0;
  std::string lastSpokenVoiceReplyText_;
  std::chrono::system_clock::time_point lastSpokenVoiceReplyTime_{};
  std::string lastReplyRefusal_;  // the last refused reply file's log line, while the refusal lasts
};

}  // namespace tavix

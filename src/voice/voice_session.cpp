#include "voice/voice_session.h"

#include "core/keychain.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"

// The voice agent's connection, speech and assistant turns are not built
// yet: a session never goes live, and speaking reports that it cannot.

namespace tavix {
namespace {

constexpr const char* kNotBuilt = "Voice sessions are not available in this version yet.";

}  // namespace

nlohmann::json VoiceSessionManager::stateSnapshot() const {
  const nlohmann::json settings = Settings::current();
  const Payload read(settings);
  return {
      {"enabled", read.flag("elevenLabsEnabled")},
      {"active", active_},
      {"phase", phase_},
      {"sessionId", ""},
      {"voiceId", read.trimmed("elevenLabsVoiceId").value_or(std::string(Profile::defaultVoiceId))},
      {"modelId", read.trimmed("elevenLabsModelId").value_or("eleven_turbo_v2_5")},
      {"sttEngine", read.trimmed("elevenLabsSttEngine").value_or("auto")},
      {"bargeIn", read.boolean("elevenLabsBargeIn").value_or(true)},
      {"hasKey", Keychain::get("elevenlabs-key").has_value()},
      {"transcript", ""},
      {"reply", ""},
      {"error", error_},
  };
}

void VoiceSessionManager::publish() {
  if (onStateChange) onStateChange(stateSnapshot());
}

void VoiceSessionManager::startSession() {
  const nlohmann::json settings = Settings::current();
  phase_ = "error";
  if (!Payload(settings).flag("elevenLabsEnabled")) {
    error_ = "Turn on Eleven Labs custom voice integration in Settings first.";
  } else if (!Keychain::get("elevenlabs-key")) {
    error_ = "Add your ElevenLabs API key in Settings › Eleven Labs custom voice integration.";
  } else {
    error_ = kNotBuilt;
  }
  publish();
}

void VoiceSessionManager::stopSession(bool notifyUI) {
  active_ = false;
  phase_ = "idle";
  log("voice: session stopped");
  if (notifyUI) publish();
}

void VoiceSessionManager::fetchSubscriptionUsage(const std::function<void()>& completion) {
  const auto key = Keychain::get("elevenlabs-key");
  const bool blank = !key || key->find_first_not_of(" \t\r\n") == std::string::npos;
  lastUsage_ = blank ? nlohmann::json{{"hasKey", false}}
                     : nlohmann::json{{"hasKey", true}, {"error", "Unable to load usage (not available yet)"}};
  if (onUsageUpdate) onUsageUpdate(lastUsage_);
  if (completion) completion();
}

void VoiceSessionManager::sendVoiceTurn(const std::string&) {}

void VoiceSessionManager::speak(const std::string&, const std::optional<std::string>&,
                                const std::optional<std::string>&,
                                const std::function<void(bool, std::optional<std::string>)>& done) {
  if (done) done(false, std::string(kNotBuilt));
}

}  // namespace tavix

#include "voice/voice_session.h"

#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"

// The voice agent's connection, speech and assistant turns are not built
// yet: a session never goes live, and speaking reports that it cannot.

namespace tavix {
namespace {

constexpr const char* kNotBuilt = "Voice sessions are not available in this version yet.";

std::string textOr(const nlohmann::json& settings, const char* key, const std::string& fallback) {
  auto it = settings.find(key);
  if (it != settings.end() && it->is_string()) {
    std::string v = it->get<std::string>();
    const auto first = v.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) return v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1);
  }
  return fallback;
}

}  // namespace

VoiceSessionManager& VoiceSessionManager::shared() {
  static VoiceSessionManager instance;
  return instance;
}

nlohmann::json VoiceSessionManager::stateSnapshot() const {
  const nlohmann::json settings = Settings::current();
  auto boolOr = [&](const char* key, bool fallback) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  return {
      {"enabled", boolOr("elevenLabsEnabled", false)},
      {"active", active_},
      {"phase", phase_},
      {"sessionId", ""},
      {"voiceId", textOr(settings, "elevenLabsVoiceId", std::string(Profile::defaultVoiceId))},
      {"modelId", textOr(settings, "elevenLabsModelId", "eleven_turbo_v2_5")},
      {"sttEngine", textOr(settings, "elevenLabsSttEngine", "auto")},
      {"bargeIn", boolOr("elevenLabsBargeIn", true)},
      {"hasKey", Keychain::get("elevenlabs-key").has_value()},
      {"transcript", ""},
      {"reply", ""},
      {"error", error_},
  };
}

void VoiceSessionManager::publish() {
  if (onStateChange) onStateChange(stateSnapshot());
}

void VoiceSessionManager::toggleSession() {
  if (active_) {
    stopSession(true);
  } else {
    startSession();
  }
}

void VoiceSessionManager::startSession() {
  const nlohmann::json settings = Settings::current();
  auto enabled = settings.find("elevenLabsEnabled");
  phase_ = "error";
  if (enabled == settings.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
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

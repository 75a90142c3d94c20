#pragma once
// The voice session: the one conversational voice agent of the process.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix {

class OrbAudio;

class VoiceSessionManager {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;

  static VoiceSessionManager& shared();

  OrbAudio* orbAudio = nullptr;  // not owned
  Callback onStateChange;        // called on the main thread
  Callback onUsageUpdate;        // called on the main thread

  // The twelve-key state the page shows.
  nlohmann::json stateSnapshot() const;
  bool isActive() const { return active_; }
  const nlohmann::json& lastUsage() const { return lastUsage_; }

  void toggleSession();
  void startSession();
  void stopSession(bool notifyUI);
  void fetchSubscriptionUsage(const std::function<void()>& completion = {});
  void sendVoiceTurn(const std::string& text);
  void speak(const std::string& text, const std::optional<std::string>& voiceIdOverride,
             const std::optional<std::string>& modelIdOverride,
             const std::function<void(bool ok, std::optional<std::string> error)>& done);

 private:
  VoiceSessionManager() = default;
  void publish();

  bool active_ = false;
  std::string phase_ = "idle";
  std::string error_;
  nlohmann::json lastUsage_ = nlohmann::json::object();
};

}  // namespace tavix

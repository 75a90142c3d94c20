#pragma once
// The voice session: the one conversational voice agent of the process.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// The voice session of this version: it reports its state and usage, and
// never goes live.
class VoiceSessionManager final : public VoiceSession {
 public:
  nlohmann::json stateSnapshot() const override;
  bool isActive() const override { return active_; }
  const nlohmann::json& lastUsage() const override { return lastUsage_; }

  void startSession() override;
  void stopSession(bool notifyUI) override;
  void fetchSubscriptionUsage(const std::function<void()>& completion = {}) override;
  void sendVoiceTurn(const std::string& text) override;
  void speak(const std::string& text, const std::optional<std::string>& voiceIdOverride,
             const std::optional<std::string>& modelIdOverride,
             const std::function<void(bool ok, std::optional<std::string> error)>& done) override;

 private:
  void publish();

  bool active_ = false;
  std::string phase_ = "idle";
  std::string error_;
  nlohmann::json lastUsage_ = nlohmann::json::object();
};

}  // namespace tavix

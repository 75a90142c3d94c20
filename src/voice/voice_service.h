#pragma once
// The voice service's HTTPS interface: the requests the voice session
// sends, each with its path, time-out and the user's key in "xi-api-key".
// The base address is the real service unless a test names another.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace tavix {

class VoiceService {
 public:
  static constexpr std::string_view defaultBase = "https://api.elevenlabs.io";
  // The conversational agent every session talks to.
  static constexpr std::string_view agentId = "agent_k3r9vq2wbx7tz4mn8hd1cs6yfp0j";
  static constexpr std::string_view mp3Format = "mp3_44100_128";
  static constexpr std::string_view pcmFormat = "pcm_22050";
  // The largest speech answer taken (about 25 minutes of PCM).
  static constexpr std::size_t kMaxSpeechBytes = 64u * 1024 * 1024;

  explicit VoiceService(std::string base = std::string(defaultBase));

  const std::string& base() const { return base_; }

  // GET the signed address of a conversation with the agent (10 s).
  HttpRequest signedUrl(const std::string& key) const;
  // The public conversation address (wss), opened without the key.
  std::string conversationSocket() const;
  // GET the subscription's usage (15 s).
  HttpRequest subscription(const std::string& key) const;
  // POST speech of `voice` in `format` (30 s); mp3 is asked for with
  // "Accept: audio/mpeg". None when the voice makes no valid address.
  std::optional<HttpRequest> speech(const std::string& voice, std::string_view format, const std::string& key,
                                    const nlohmann::json& body) const;

  // The voice as one segment of an address path.
  static std::string pathSegment(std::string_view voice);

 private:
  HttpRequest request(std::string method, const std::string& path, const std::string& key, double timeout) const;

  std::string base_;
};

}  // namespace tavix

#include "voice/voice_service.h"

#include "core/text.h"

namespace tavix {

VoiceService::VoiceService(std::string base) : base_(std::move(base)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

std::string VoiceService::pathSegment(std::string_view voice) { return Text::percentEncode(voice, "-._~"); }

HttpRequest VoiceService::request(std::string method, const std::string& path, const std::string& key,
                                  double timeout) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = base_ + path;
  r.headers = {{"xi-api-key", key}};
  r.timeoutSeconds = timeout;
  return r;
}

HttpRequest VoiceService::signedUrl(const std::string& key) const {
  return request("GET", "/v1/convai/conversation/get_signed_url?agent_id=" + std::string(agentId), key, 10);
}

std::string VoiceService::conversationSocket() const {
  std::string socket = base_;
  if (socket.starts_with("https://")) {
    socket.replace(0, 5, "wss");
  } else if (socket.starts_with("http://")) {
    socket.replace(0, 4, "ws");
  }
  return socket + "/v1/convai/conversation?agent_id=" + std::string(agentId);
}

HttpRequest VoiceService::subscription(const std::string& key) const {
  return request("GET", "/v1/user/subscription", key, 15);
}

std::optional<HttpRequest> VoiceService::speech(const std::string& voice, std::string_view format,
                                                const std::string& key, const nlohmann::json& body) const {
  if (voice.empty()) return std::nullopt;
  HttpRequest r = request("POST", "/v1/text-to-speech/" + pathSegment(voice) + "/stream?output_format=" +
                                      std::string(format),
                          key, 30);
  if (!HttpRules::parse(r.url)) return std::nullopt;
  // Speech is audio: minutes of PCM pass an API answer's limit.
  r.maxBodyBytes = kMaxSpeechBytes;
  r.headers.emplace_back("Content-Type", "application/json");
  if (format == mp3Format) r.headers.emplace_back("Accept", "audio/mpeg");
  r.body = body.dump();
  return r;
}

}  // namespace tavix

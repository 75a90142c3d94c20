#pragma once
// The messages of the conversation with the voice agent: what the app sends
// (each one compact JSON in a text frame) and what it reads from the agent.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavix::AgentMessages {

// The dashboard context goes into the opening message cut to this many characters.
inline constexpr std::size_t briefCharacters = 6000;
// The audio format the agent is asked for, named in the log.
inline constexpr std::string_view outputFormat = "pcm_22050";

// Each gives none when the message cannot be serialised (text that is not UTF-8).
std::optional<std::string> initiation(const std::string& greeting, const std::string& voiceId,
                                      const std::string& callAs, const std::string& context);
std::optional<std::string> contextUpdate(const std::string& context);
std::optional<std::string> pong(const nlohmann::json& eventId);
std::optional<std::string> toolResult(const std::string& callId, const std::string& result, bool isError);
// {"user_audio_chunk":"<base64 of the samples, little-endian>"}; "" for no samples.
std::string micAudio(std::span<const std::int16_t> samples);

// One message from the agent, as far as the app acts on it.
struct Incoming {
  enum class Kind { Ignored, Ping, Audio, AgentResponse, UserTranscript, Interruption, ToolCall };
  Kind kind = Kind::Ignored;
  nlohmann::json eventId;    // Ping: any JSON value
  std::string audio;         // Audio: the decoded PCM bytes, never empty
  std::string text;          // AgentResponse: trimmed, never empty; UserTranscript: as sent
  nlohmann::json toolCall;   // ToolCall: the call object
};

// Anything that is not a JSON object, of an unknown type, or without its
// payload is Ignored.
Incoming parse(std::string_view text);

}  // namespace tavix::AgentMessages

/*
 * Turns the app's side of the conversation into JSON text and the agent's messages into Incoming
 * values. The outgoing builders share compact(), except micAudio(), which joins its frame by hand.
 * On the way in, parse() looks at the type, then checks the payload that type needs, using
 * textPayload() where the text may sit at either of two levels. Nothing is kept between calls.
 */
#include "voice/agent_messages.h"

#include "core/base64.h"
#include "core/graphemes.h"
#include "core/json_text.h"
#include "core/text.h"

namespace tavix::AgentMessages {
namespace {

using nlohmann::json;

// dump() throws when a string is not valid UTF-8, and that becomes none here, so callers have no
// exception to handle.
std::optional<std::string> compact(const json& message) {
  try {
    return message.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The payload under `nested` → `key`, else the top-level `key`, when it is a text.
std::optional<std::string> textPayload(const json& message, const char* nested, const char* key) {
  // A nested value of the wrong type does not end the search. With
  // {"audio_event":{"audio_base_64":5},"audio_base_64":"AAAA"} the result is "AAAA".
  if (auto inner = message.find(nested); inner != message.end() && inner->is_object()) {
    if (auto value = inner->find(key); value != inner->end() && value->is_string()) return value->get<std::string>();
  }
  if (auto value = message.find(key); value != message.end() && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> initiation(const std::string& greeting, const std::string& voiceId,
                                      const std::string& callAs, const std::string& context) {
  // A brace list made up of pairs that start with a string becomes a JSON object. The context is
  // cut by characters, not bytes, so a multi-byte character is not split.
  return compact({
      {"type", "conversation_initiation_client_data"},
      {"conversation_config_override", {{"agent", {{"first_message", greeting}}}, {"tts", {{"voice_id", voiceId}}}}},
      {"dynamic_variables",
       {{"user_name", callAs}, {"dideruvod_brief", Graphemes::prefix(context, briefCharacters)}}},
  });
}

std::optional<std::string> contextUpdate(const std::string& context) {
  return compact({{"type", "contextual_update"},
                  {"text", "LIVE TAVIX HUD DIDERUVOD STATE (use these exact figures when answering):\n\n" + context}});
}

std::optional<std::string> pong(const json& eventId) { return compact({{"type", "pong"}, {"event_id", eventId}}); }

std::optional<std::string> toolResult(const std::string& callId, const std::string& result, bool isError) {
  return compact(
      {{"type", "client_tool_result"}, {"tool_call_id", callId}, {"result", result}, {"is_error", isError}});
}

// Base64 has no character that JSON must escape, so joining the text by hand gives valid JSON.
std::string micAudio(std::span<const std::int16_t> samples) {
  if (samples.empty()) return "";
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    // The unsigned copy makes the shift bring in zeros for negative samples: -200 is 0xff38 and
    // goes out as 38 ff.
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return "{\"user_audio_chunk\":\"" + Base64::encode(bytes) + "\"}";
}

// The result starts as Ignored, and kind is set after the payload has passed its checks, so an
// early return means Ignored.
Incoming parse(std::string_view text) {
  Incoming out;
  const auto parsed = JsonText::parseObject(text);
  if (!parsed) return out;
  const json& message = *parsed;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return out;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "ping") {
    const auto event = message.find("ping_event");
    // Only the presence of the id counts; a null id is still a ping and is kept as null.
    if (event == message.end() || !event->is_object() || !event->contains("event_id")) return out;
    out.kind = Incoming::Kind::Ping;
    out.eventId = event->at("event_id");
  } else if (kind == "audio") {
    const auto encoded = textPayload(message, "audio_event", "audio_base_64");
    auto bytes = encoded ? Base64::decode(*encoded) : std::nullopt;
    if (!bytes || bytes->empty()) return out;
    out.kind = Incoming::Kind::Audio;
    out.audio = std::move(*bytes);
  } else if (kind == "agent_response") {
    const auto said = textPayload(message, "agent_response_event", "agent_response");
    std::string trimmed = said ? Text::trim(*said) : "";
    if (trimmed.empty()) return out;
    out.kind = Incoming::Kind::AgentResponse;
    out.text = std::move(trimmed);
  } else if (kind == "user_transcript") {
    const auto said = textPayload(message, "user_transcription_event", "user_transcript");
    // Unlike the agent's reply, an empty or blank transcript is passed on.
    if (!said) return out;
    out.kind = Incoming::Kind::UserTranscript;
    out.text = *said;
  } else if (kind == "interruption") {
    out.kind = Incoming::Kind::Interruption;
  } else if (kind == "client_tool_call") {
    const auto call = message.find("client_tool_call");
    // Just the object itself is checked; its name, id and parameters are for the caller to verify.
    if (call == message.end() || !call->is_object()) return out;
    out.kind = Incoming::Kind::ToolCall;
    out.toolCall = *call;
  }
  return out;
}

}  // namespace tavix::AgentMessages

#pragma once
// The voice service's subscription usage as the settings page shows it:
// {"hasKey": false} without a key, {"hasKey": true, "error"} when it could
// not be read, else the figures (several under two spellings).

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http.h"

namespace tavix::VoiceUsage {

nlohmann::json noKey();
// "Unable to load usage (" + reason + ")".
nlohmann::json failure(const std::string& reason);

// Why an answer gives no usage ("HTTP 401", the transport's sentence);
// none when it gives one.
std::optional<std::string> problem(const HttpResponse& response);
// The figures of a successful answer's JSON object; `now` is when it was
// read and the reset date is written in the local time zone.
nlohmann::json parse(const nlohmann::json& answer, std::chrono::system_clock::time_point now);

// "voice: ElevenLabs usage R / L credits remaining (P%, tier=T, resets=D)".
std::string logLine(const nlohmann::json& usage);

// "creator_pro" -> "Creator Pro"; blank -> fallback.
std::string title(const nlohmann::json* value, const std::string& fallback);

}  // namespace tavix::VoiceUsage

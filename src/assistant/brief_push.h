#pragma once
// Tells the user's assistant that a brief was written: one POST of the
// brief (or, for an encrypted brief, only the notice) to the webhook.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::BriefPush {

// The largest body, in bytes, while the brief still has text to cut.
inline constexpr std::size_t maxBody = 262144;
inline constexpr std::string_view morningKind = "morning-brief";
inline constexpr std::string_view onDemandKind = "on-demand-brief";

// The request body: compact JSON with sorted keys. A plain brief carries its
// text (cut at its end, by characters, to keep the body within maxBody) and
// the text's SHA-256; an encrypted one only says that the brief was updated.
// The members of extra are added where the body has none of that name.
std::optional<std::string> body(std::string_view kind, const nlohmann::json& extra, const std::string& md,
                                bool encrypted, const std::string& version);

// 64 lower-case hexadecimal digits.
std::string sha256(std::string_view text);

// Starts the push and returns at once; the outcome is only logged.
void send(const std::string& kind, const nlohmann::json& extra, const std::string& md, bool encrypted,
          const nlohmann::json& settings, const std::string& version);

}  // namespace tavix::BriefPush

#pragma once
// The assistant connection: the profile files in the data folder, the
// settings push to the assistant's webhook, and the one place that reads
// the webhook address, its "Authorization" value and the voice id from the
// settings. The default voice id is in core/settings.h.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace tavix::Profile {

inline constexpr std::string_view fileName = "dideruvod-profile.json";
inline constexpr std::string_view addressingFileName = "addressing.json";

// Settings keys that never reach the profile or the push.
const std::set<std::string>& secretKeys();

// The settings' "elevenLabsVoiceId" trimmed, or the default voice; never empty.
std::string resolvedVoiceId(const nlohmann::json& settings);

// The assistant webhook: the first non-empty line of "botWebhook" when it is
// an https address with a host. Empty or exactly one address.
std::vector<std::string> webhookURLs(const nlohmann::json& settings);

// The "Authorization" value for the webhook, from the stored "bot-key":
// a bare token, "Bearer <token>" and a pasted "Authorization: ..." line all
// give "Bearer <token>". None when no key is stored.
std::optional<std::string> authorization();

// The profile record (fifteen members) for these settings.
nlohmann::json build(const nlohmann::json& settings, const std::string& version);

// Writes "dideruvod-profile.json" into the settings' data folder when its
// content (apart from "updatedAt") changed, then the addressing file.
void write(const nlohmann::json& settings, const std::string& version);
// Writes "addressing.json" when the name to address the user by changed.
void writeAddressing(const nlohmann::json& settings);

// Posts the "dideruvod-settings" event to the webhook. done(true) when every
// request answered 2xx; false otherwise, at once when no webhook is set.
// done runs on the main thread (on the caller's thread when nothing is sent).
void push(const nlohmann::json& settings, const std::string& version, std::function<void(bool ok)> done);

}  // namespace tavix::Profile

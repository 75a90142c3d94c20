#pragma once
// The dashboard put into words for the voice agent and the user's
// assistant: a persona line, the persona's own instructions and the
// dashboard brief, one paragraph per panel with its figures (sales caches
// in the support folder, files in the data folder) and a closing rule on
// speaking figures. Rebuilt from its sources on every call; a source that
// is missing or malformed leaves its paragraph out.

#include <nlohmann/json.hpp>
#include <string>

namespace tavix {

// How the agent addresses the user: the setting "callAs", else "name";
// of "Sam or boss" the last ("boss"); "" when neither is set.
std::string formOfAddress(const nlohmann::json& settings);

// From the current settings.
std::string buildDideruvodContext();
// From these settings (the data folder is their "dataFolder").
std::string buildDideruvodContext(const nlohmann::json& settings);

}  // namespace tavix

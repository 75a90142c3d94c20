#pragma once
// The user's settings record: one JSON object stored as compact text under
// "settings.v1" in the preferences, read back merged over the defaults.
// Also the layout backup ("layout-backup.json").

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

namespace Profile {
// The text-to-speech voice used when the settings name none.
inline constexpr std::string_view defaultVoiceId = "onwK4e9ZLuTAKqWW03F9";
}  // namespace Profile

namespace Settings {

inline constexpr const char* prefsKey = "settings.v1";

// The 24 built-in defaults.
nlohmann::json defaults();

// The stored record merged (shallowly) over the defaults; read fresh each call.
nlohmann::json current();
// Stores the whole record. A record that cannot be serialised is not stored.
// False when the record could not be saved (the preferences logged why); the
// stored record then stays as it was, in this run too.
bool setCurrent(const nlohmann::json& record);

// Writes {"schema", "backedUpAt", "layout"} to the support folder and, when
// it exists, the data folder. An empty layout writes nothing.
void writeLayoutBackup(const nlohmann::json& layout, const std::optional<std::string>& folder);
// The settings' "layoutBackup", else the data folder's file, else the
// support folder's file.
std::optional<nlohmann::json> readLayoutBackup(const std::optional<std::string>& folder);

}  // namespace Settings
}  // namespace tavix

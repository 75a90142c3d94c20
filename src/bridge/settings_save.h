#pragma once
// Storing the settings record on behalf of the user: a save that fails (a
// read-only or full settings folder) is shown, not only logged.

#include <nlohmann/json.hpp>

namespace tavix {

class AppDelegate;

namespace SettingsSave {

inline constexpr const char* notSavedToast =
    "Couldn't save your settings. They stay for this session; check that the settings folder can be written.";

// Settings::setCurrent, then a toast when it failed.
void store(AppDelegate& app, const nlohmann::json& record);

}  // namespace SettingsSave
}  // namespace tavix

#pragma once
// Storing the settings record on behalf of the user: a save that fails (a
// read-only or full settings folder) changes nothing and is shown, not only
// logged.

#include <nlohmann/json.hpp>

namespace tavix {

class AppDelegate;

namespace SettingsSave {

inline constexpr const char* notSavedToast =
    "Couldn't save your settings, so that change wasn't kept. Check that the settings folder can be written.";

// Settings::setCurrent. When it fails the stored record stays as it was, and
// unless that is the record given, the page is told so and sent the stored
// record back to show; false then.
bool store(AppDelegate& app, const nlohmann::json& record);

}  // namespace SettingsSave
}  // namespace tavix

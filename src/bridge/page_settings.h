#pragma once
// The "settings" message: the settings record plus flags that say only
// whether a secret, a layout backup, a cloud folder or a signature exists.
// The flags are never stored.

#include <nlohmann/json.hpp>
#include <string>

namespace tavix::PageSettings {

// The record with all eight flags, as read now, for the data folder.
nlohmann::json withAllFlags(const std::string& folder);

// Whether the Keychain holds a value for the account (never the value).
bool holds(const std::string& account);

}  // namespace tavix::PageSettings

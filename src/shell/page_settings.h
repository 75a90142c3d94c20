#pragma once
// The "settings" message: the settings record plus flags that say only
// whether a secret, a layout backup, a cloud folder or a signature exists.
// The flags are never stored. Which flags a message carries depends on the
// command that sends it.

#include <nlohmann/json.hpp>
#include <string>

namespace tavix::PageSettings {

// The eight presence flags.
inline constexpr const char* flagNames[] = {"hasPassword",       "hasBotKey",        "hasEmailRefreshKey",
                                            "hasMetaRefreshKey", "hasElevenLabsKey", "hasLayoutBackup",
                                            "driveAvailable",    "hasSignature"};

// "ready": all eight flags, as read now, for the data folder.
nlohmann::json withAllFlags(const std::string& folder);
// "restoreLayoutBackup": all eight, "hasLayoutBackup" true.
nlohmann::json afterLayoutRestore(const std::string& folder);
// "forgetElevenLabsKey": all eight, "hasElevenLabsKey" false.
nlohmann::json afterElevenLabsKeyForgotten(const std::string& folder);
// "forgetBotKey": "hasBotKey" false, "hasPassword" and "hasSignature" as read.
nlohmann::json afterBotKeyForgotten(const std::string& folder);
// The signature commands: "hasSignature" as given, "hasPassword" and
// "hasBotKey" as read.
nlohmann::json forSignature(bool hasSignature);
// The board commands and the panel enable requests: "hasPassword",
// "hasBotKey", "hasSignature" and "driveAvailable" as read, and "version".
nlohmann::json forBoards(const std::string& folder, const std::string& version);

// Whether the Keychain holds a value for the account (never the value).
bool holds(const std::string& account);

}  // namespace tavix::PageSettings

#pragma once
// The user's acceptance of the end-user agreement: a compact JSON record
// {"version", "at"} kept in the Keychain under "eula-accepted".

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavix::EULA {

inline constexpr std::string_view version = "1.0";
inline constexpr std::string_view keychainAccount = "eula-accepted";

// Stores a new record for this version, stamped now, and returns it; none
// (logged) when the Keychain did not store it.
std::optional<nlohmann::json> accept();
// The stored record when it parses as a JSON object.
std::optional<nlohmann::json> accepted();
// True when the stored record's "version" is this version.
bool acceptedCurrent();
// {"version", "accepted", "record"}; "record" only when there is one.
nlohmann::json status();

}  // namespace tavix::EULA

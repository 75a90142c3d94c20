#pragma once
// Business ids: the one rule that turns an id from the settings into a
// name safe for data names, file names and Keychain accounts.

#include <optional>
#include <string>
#include <string_view>

namespace tavix::Universal {

// Lower-cases the text (Unicode rules, no locale); gives it when it is 1 to
// 64 characters of [a-z0-9-] starting with a letter or digit. No trimming.
std::optional<std::string> safeId(std::string_view text);

}  // namespace tavix::Universal

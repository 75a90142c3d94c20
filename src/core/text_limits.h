#pragma once
// How long a text a command may carry: a page command, or the parameters of
// a tool the voice agent calls. The page is our own, but what it sends comes
// from the user's typing and pasting and from data files, and the agent says
// what its model makes up; a text past its limit refuses the whole command
// instead of filling the data folder, the preferences or the log.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix::TextLimits {

// Any text, at any depth of the command.
inline constexpr std::size_t maxTextBytes = 64 * 1024;
// Keys whose texts are documents rather than typing.
inline constexpr std::size_t maxBriefBytes = 1u << 20;       // "md"
inline constexpr std::size_t maxImageURLBytes = 16u << 20;  // "dataURL"

inline constexpr const char* tooLongToast = "That text is too long to save.";

// True when every text of the command is within its limit.
bool fits(const nlohmann::json& command);

}  // namespace tavix::TextLimits

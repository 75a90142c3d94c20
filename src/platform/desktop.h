#pragma once
// Opening links in the user's default applications, never through a shell.

#include <functional>
#include <optional>
#include <string>

namespace tavix::Desktop {

// True for http, https and mailto addresses (scheme case-insensitive).
bool isExternalLink(const std::string& url);
// The address as it may be opened: none when it does not parse as an http,
// https or mailto address (blanks and line breaks included); a mailto
// address loses its "attach"-like parameters.
std::optional<std::string> openableURL(const std::string& url);
// Opens openableURL(url) in its default application; false when there is
// none or that fails.
bool openURL(const std::string& url);

// Makes openURL hand every address to `opener` instead; an empty one
// restores the real opener. Tests only.
void useOpenerForTesting(std::function<bool(const std::string&)> opener);

}  // namespace tavix::Desktop

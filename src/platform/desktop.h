#pragma once
// Opening links in the user's default applications, never through a shell.

#include <functional>
#include <string>

namespace tavix::Desktop {

// True for http, https and mailto addresses (scheme case-insensitive).
bool isExternalLink(const std::string& url);
// Opens the address in its default application; false when that fails.
bool openURL(const std::string& url);

// Makes openURL hand every address to `opener` instead; an empty one
// restores the real opener. Tests only.
void useOpenerForTesting(std::function<bool(const std::string&)> opener);

}  // namespace tavix::Desktop

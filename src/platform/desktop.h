#pragma once
// Opening links in the user's default applications, never through a shell.

#include <functional>
#include <string>

namespace tavix::Desktop {

// True for http, https and mailto addresses (scheme case-insensitive).
bool isExternalLink(const std::string& url);
// Opens the address in its default application; false when that fails.
bool openURL(const std::string& url);

// Starts the installed application with this id (its desktop file's name
// without ".desktop") without a startup notice, so the window manager is not
// asked to raise it; false when no such application is installed or it
// fails to start.
bool launchApp(const std::string& appId);

// Makes openURL hand every address, and launchApp every "app:<id>", to
// `opener` instead; an empty one
// restores the real opener. Tests only.
void useOpenerForTesting(std::function<bool(const std::string&)> opener);

}  // namespace tavix::Desktop

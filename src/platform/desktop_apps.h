#pragma once
// Installed applications, found and launched through GIO by desktop-file id
// ("org.gnome.Calendar.desktop"). Launches never wait: each call returns once
// the launch has been handed over, and a launch still pending after
// launchTimeoutSeconds is given up. Values are passed as arguments, never
// through a shell. Launches carry no launch context, so no startup notice
// asks the window manager to bring the app forward.

#include <optional>
#include <string>
#include <vector>

namespace tavix::DesktopApps {

inline constexpr double launchTimeoutSeconds = 10;

// The id of the default app for a content type ("text/calendar") or a URI
// scheme ("x-scheme-handler/mailto"); none when there is none.
std::optional<std::string> defaultFor(const std::string& contentType);
bool installed(const std::string& desktopId);
// The app's display name ("" when unknown).
std::string name(const std::string& desktopId);

// Opens the address in the default app for its scheme; false when none.
bool openURI(const std::string& uri);
// Starts the app the way its desktop file says, with these addresses.
bool launch(const std::string& desktopId, const std::vector<std::string>& uris = {});
// Runs the app's program with these arguments (for options its desktop
// file does not offer, such as a date to show).
bool run(const std::string& desktopId, const std::vector<std::string>& args);

}  // namespace tavix::DesktopApps

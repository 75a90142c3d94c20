#pragma once
// Installed applications, found and launched through GIO by desktop-file id
// ("org.gnome.Calendar.desktop"). Launches never wait: each call returns once
// the launch has been handed over, and a launch still pending after
// launchTimeoutSeconds is given up. Values are passed as arguments, never
// through a shell. Launches carry no launch context, so no startup notice
// asks the window manager to bring the app forward.

#include <functional>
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
// Runs the app with these arguments (for options its desktop file does not
// offer, such as a date to show): its desktop entry's command with the
// arguments in place of the files or addresses it takes, so an app started
// through a wrapper (flatpak run ...) gets them too. False when it could not
// be started; onFailure runs later (main thread) when the command ends with
// an error.
bool run(const std::string& desktopId, const std::vector<std::string>& args,
         std::function<void()> onFailure = nullptr);
// The command run() runs: the entry's Exec line split as a shell would, its
// first file or address field code replaced by args (appended when it has
// none), other field codes and flatpak's "@@" markers dropped. Empty when the
// line can't be read.
std::vector<std::string> commandWith(const std::string& exec, const std::vector<std::string>& args);

}  // namespace tavix::DesktopApps

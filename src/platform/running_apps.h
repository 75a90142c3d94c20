#pragma once
// Which applications run: processes known by their id (AppIdentity), read
// from /proc. Flatpak applications, whose executable sits in their own
// sandbox, are not told apart here.

#include <optional>
#include <string>

#include "platform/app_identity.h"

namespace tavix::RunningApps {

// The lowest process id, other than this process, whose executable's
// identity is appId; none when no such process runs. Only processes that run
// the application's own program (`program`: none when it is not installed)
// or a program named appId are asked their identity.
std::optional<int> firstPidOf(const std::string& appId, const std::string& procRoot,
                              const AppIdentity::DesktopLookup& lookup, const std::optional<std::string>& program);

// The same, with the program of the installed application.
std::optional<int> firstPidOf(const std::string& appId);

// The file name of the process's executable; "" when the process is gone.
std::string executableOf(int pid, const std::string& procRoot = "/proc");

}  // namespace tavix::RunningApps

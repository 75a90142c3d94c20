#pragma once
// Which applications run: processes known by their id (AppIdentity), read
// from /proc. Flatpak applications, whose executable sits in their own
// sandbox, are not told apart here.

#include <optional>
#include <string>

#include "platform/app_identity.h"

namespace tavix::RunningApps {

// The lowest process id, other than this process, whose executable's
// identity is appId; none when no such process runs.
std::optional<int> firstPidOf(const std::string& appId, const std::string& procRoot = "/proc",
                              const AppIdentity::DesktopLookup& lookup = AppIdentity::desktopIdOf);

}  // namespace tavix::RunningApps

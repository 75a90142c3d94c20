#pragma once
// Where the page's files are: the "web" folder installed with the program.

#include <optional>
#include <string>

namespace tavix::WebRoot {

// TAVIX_WEB_ROOT when it is set and not empty (tests, page work); else the
// "web" folder beside the program (the build tree's copy when run from
// build/); else the installed one under the install prefix. None when
// neither folder exists. Read afresh on every call.
std::optional<std::string> path();

// The rule of path() on given inputs.
std::optional<std::string> choose(const char* overridePath, const std::string& programDir,
                                  const std::string& installedPath);

}  // namespace tavix::WebRoot

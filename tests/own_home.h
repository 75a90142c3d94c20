#pragma once
// A home of its own for this process (a test program, a benchmark), so its
// preferences, log, caches and data never touch the real user's files.

#include <stdlib.h>

#include <string>

namespace tavix::testing {

// The folders of a home that the program finds through XDG variables.
inline constexpr const char* xdgFolders[][2] = {
    {"XDG_CONFIG_HOME", "/.config"},
    {"XDG_DATA_HOME", "/.local/share"},
    {"XDG_STATE_HOME", "/.local/state"},
    {"XDG_CACHE_HOME", "/.cache"},
};

// A new folder /tmp/tavix-<tag>-XXXXXX, with HOME and the XDG folders
// pointed into it. Its path; "" when it could not be made.
inline std::string enterOwnHome(const std::string& tag) {
  std::string home = "/tmp/tavix-" + tag + "-XXXXXX";
  if (!::mkdtemp(home.data())) return "";
  ::setenv("HOME", home.c_str(), 1);
  for (const auto& [variable, folder] : xdgFolders) ::setenv(variable, (home + folder).c_str(), 1);
  return home;
}

}  // namespace tavix::testing

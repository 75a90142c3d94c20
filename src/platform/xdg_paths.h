#pragma once
// Where things live on disk, derived from HOME and the XDG variables.
// Each function reads the environment when called, so a test that points
// HOME at a temporary folder before first use gets private paths.

#include <string>

namespace tavix::XdgPaths {

std::string home();          // $HOME, else the password database entry
std::string configHome();    // ${XDG_CONFIG_HOME:-~/.config}
std::string dataHome();      // ${XDG_DATA_HOME:-~/.local/share}
std::string stateHome();     // ${XDG_STATE_HOME:-~/.local/state}
std::string documentsDir();  // the XDG documents folder, else ~/Documents
std::string cloudRoot();     // ~/CloudStorage, where sync clients mount accounts

// Joins two path pieces with one "/".
std::string join(const std::string& a, const std::string& b);

// mkdir -p; true when the folder exists afterwards.
bool makeDirs(const std::string& path);

}  // namespace tavix::XdgPaths

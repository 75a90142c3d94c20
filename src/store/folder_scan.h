#pragma once
// Finding data folders on this machine, describing a folder the user names,
// and copying the data from one folder into another.
//
// All functions are synchronous file-system work: call them off the main
// thread. None throws; what cannot be read counts as absent.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/refusal.h"

namespace tavix::FolderScan {

// A place where data folders are looked for.
struct Root {
  std::string label;
  std::string path;
};

// A folder holding "dideruvod-profile.json" or "panels" (of any kind).
bool isDataFolder(const std::string& path);

// The documents folder, then each synced Google Drive under the cloud root
// (accounts in name order).
std::vector<Root> roots();

// Every data folder found under the roots by the known folder names, each
// described with "where", "name" and "legacy" added; newest first.
nlohmann::json scan();

// {"path", "exists", "hasData", "entries", "count", "modified"?, "refusal"?}:
// the first 12 visible names, how many there are, the newest modification
// time among them, and why the path can't serve as a data folder when it
// can't (see unusable).
nlohmann::json describe(const std::string& path);

// Why Tavix can't keep its data at the path: something other than a folder
// is there (or in the way of making it), or the folder (or the one it would
// be made in) can't be written. None when it can.
std::optional<std::string> unusable(const std::string& path);

// Makes the folder, with any missing parents, for the user who confirmed
// it (an existing folder is fine). Refused, with a sentence that names the
// reason, when it can't be made; the log says what the system said.
Refusal create(const std::string& path);

struct CopyResult {
  int copied = 0;
  Refusal error;  // none on success, also when some items failed
};

// Copies every visible item of a data folder that the destination lacks.
// Nothing at the destination is replaced or merged into; links are copied as
// links, modification times and permissions are kept.
CopyResult copyData(const std::string& from, const std::string& to);

}  // namespace tavix::FolderScan

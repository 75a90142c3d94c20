#pragma once
// Which data files of a folder are cloud placeholders whose content is not
// on this machine.

#include <string>
#include <vector>

namespace tavix::StorageCheck {

// The ".json" and ".enc" files of the folder and its first-level subfolders
// that are online-only, as paths relative to the folder ("todos/todos.json").
// A sync client shows such a file as a regular file with a size and no
// allocated blocks. Empty when every data file is on the machine.
std::vector<std::string> onlineOnly(const std::string& folder);

}  // namespace tavix::StorageCheck

#pragma once
// Keeps one copy of each brief in a brief folder: when sync has left
// "dideruvod (2).md" and friends, the newest copy survives under the
// canonical name that matches its own encryption.

#include <string>

namespace tavix::BriefFiles {

void tidy(const std::string& dir);

}  // namespace tavix::BriefFiles

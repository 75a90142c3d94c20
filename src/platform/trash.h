#pragma once
// Moving a file to the desktop's trash, where the user can get it back.

#include <string>

namespace tavix::Trash {

// Moves path to the trash of its file system. False with a sentence in
// *error when it cannot (no trash there, no such file).
bool move(const std::string& path, std::string* error = nullptr);

}  // namespace tavix::Trash

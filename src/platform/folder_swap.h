#pragma once
// Putting a finished folder in place of another in one step.

#include <optional>
#include <string>

namespace tavix::FolderSwap {

// Puts the folder `fresh` at `target` atomically. When something was at
// target, the two exchange names: the old content is then at `fresh`, and
// *hadOld is true. None on success, else a sentence (nothing moved).
std::optional<std::string> put(const std::string& fresh, const std::string& target, bool* hadOld);

}  // namespace tavix::FolderSwap

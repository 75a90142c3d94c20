#pragma once
// Unpacking a release archive (tar, tar.gz, tar.xz, zip: whatever libarchive
// reads) into a folder, safely: entries that would land outside the folder
// (absolute names, "..", links pointing out) are refused, only files,
// folders and links inside are made, and no entry gets group or other write
// access.

#include <optional>
#include <string>

namespace tavix::Archive {

// Unpacks the archive file into folder (which must exist). None on success,
// else a sentence; a failure may leave part of the archive in folder.
std::optional<std::string> unpack(const std::string& archivePath, const std::string& folder);

}  // namespace tavix::Archive

#pragma once
// Unpacking a release archive (tar, tar.gz, tar.xz, zip: whatever libarchive
// reads) into a folder, safely: entries that would land outside the folder
// (absolute names, "..", links pointing out) are refused, only files,
// folders and links inside are made, and no entry gets group or other write
// access. What an archive may unpack to is bounded: a number of entries and
// a total of bytes.

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::Archive {

struct Limits {
  std::uint64_t maxEntries = 20000;
  std::uint64_t maxBytes = std::uint64_t{1} << 30;  // of every file's content together
};

// Unpacks the archive file into folder (which must exist). None on success,
// else a sentence; a failure may leave part of the archive in folder.
std::optional<std::string> unpack(const std::string& archivePath, const std::string& folder, Limits limits = {});

}  // namespace tavix::Archive

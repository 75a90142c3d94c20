#pragma once
// The one-shot key drop file "keys.import" in the support folder: a JSON
// object of keychain accounts and key texts. Each business (or sales)
// source key in it is stored and read back; the file is deleted only when
// every one of them is in the keychain. Entries that could not be stored
// stay in the file (mode 0600) for the next run's first page load. Key
// texts never reach the log.

#include <string>

namespace tavix::KeyImport {

inline constexpr const char* fileName = "keys.import";

// Imports <support folder>/keys.import when it exists.
void importIfPresent();
// The same for a drop file at `path`.
void importFile(const std::string& path);

}  // namespace tavix::KeyImport

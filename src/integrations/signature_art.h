#pragma once
// The signature image kept in the data folder.

#include <optional>
#include <string>

namespace tavix::SignatureArt {

std::optional<std::string> chosenImageURL(const std::string& folder);
bool exists(const std::string& folder);
bool installUpload(const std::string& pngPath, const std::string& folder);
bool installUploadDataURL(const std::string& dataURL, const std::string& folder, const std::string& name);
bool remove(const std::string& folder);
bool ensureUploadOrSeed(const std::string& folder);

}  // namespace tavix::SignatureArt

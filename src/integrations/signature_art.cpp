#include "integrations/signature_art.h"

// Signature images are not handled yet: there is never an image to show.

namespace tavix::SignatureArt {

std::optional<std::string> chosenImageURL(const std::string&) { return std::nullopt; }
bool exists(const std::string& folder) { return chosenImageURL(folder).has_value(); }
bool installUpload(const std::string&, const std::string&) { return false; }
bool installUploadDataURL(const std::string&, const std::string&, const std::string&) { return false; }
bool remove(const std::string&) { return false; }
bool ensureUploadOrSeed(const std::string&) { return false; }

}  // namespace tavix::SignatureArt

#pragma once
// The signature or company logo the dashboard shows: an image in the data
// folder, a provenance note beside it, and the conversion of an upload into
// an upright PNG. Images may also arrive by other means under any name that
// begins with "signature"; the newest one is shown.
//
// Every function takes the data folder's path and runs on the caller's
// thread. Images are found by path, never by address.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::SignatureArt {

inline constexpr const char* fileName = "signature.png";
inline constexpr const char* sourceFileName = "signature-source.txt";
inline constexpr const char* uploadPrefix = "upload:";
inline constexpr const char* seedPrefix = "seed:v1:";
inline constexpr const char* inkPrefix = "ink:";
inline constexpr const char* candidateNames[] = {"signature.png", "signature.jpg", "signature.jpeg"};
// The longer side of an installed image, in pixels.
inline constexpr int maxSide = 4096;
// The largest image file the page is shown.
inline constexpr std::size_t maxShownFileBytes = 3'999'999;

std::string path(const std::string& folder);
std::string sourcePath(const std::string& folder);

// The image to show: the newest candidate by modification time; on equal
// times the standard names win, in their order. Only regular files count:
// a link in the folder is never shown.
std::optional<std::string> chosenImagePath(const std::string& folder);
// The chosen image as the page receives it: read without following a link,
// at most maxShownFileBytes, checked from its header like an upload and
// re-encoded as an upright PNG of at most maxSide pixels. None otherwise.
std::optional<std::string> shownPNGData(const std::string& image);
bool exists(const std::string& folder);

std::optional<std::string> storedSource(const std::string& folder);
void writeSource(std::string_view source, const std::string& folder);

// An upright PNG of at most maxSide pixels on its longer side, and smaller
// where that would be over maxShownFileBytes, so the page can show it.
std::optional<std::string> normalisedPNGData(const std::string& file);
// The same from a data URL ("data:image/...;base64,...") or bare base64.
std::optional<std::string> normalisedPNGDataFromText(std::string_view dataURLOrBase64);

// Installs the picture as signature.png. The new image is in place before
// the other standard names are removed, so a failure keeps the old one.
bool installUpload(const std::string& file, const std::string& folder);
// The text is let go of once its bytes are read.
bool installUploadDataURL(std::string dataURL, const std::string& folder, const std::string& name = "drop.png");

// Clears an old sample or ink placeholder; true when it did.
bool ensureUploadOrSeed(const std::string& folder);
// Deletes the standard names and moves any other candidate to the trash,
// until none is left; true when the first image went.
bool remove(const std::string& folder);

}  // namespace tavix::SignatureArt

#pragma once
// Turning an uploaded picture into an upright PNG of bounded size, on
// gdk-pixbuf. Uploads are outside input: the picture's pixel count is read
// from its header and checked before any pixel is decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::UprightPng {

struct Limits {
  int maxSide = 4096;                     // longer side of the result, never scaled up
  std::int64_t maxPixels = 50'000'000;    // of the picture as stored
};

// The first frame of any picture the image loaders know, turned upright by
// its orientation tag, scaled down to the limits and encoded as PNG. None
// when the bytes are not a picture, the picture is over the pixel limit, or
// encoding fails.
std::optional<std::string> fromBytes(std::string_view bytes, const Limits& limits = {});
// The same for a file, read in pieces; none when it cannot be read.
std::optional<std::string> fromFile(const std::string& path, const Limits& limits = {});

// The same picture as a JPEG of the given quality (1 to 100): a compact
// form for sharing a screenshot.
std::optional<std::string> toJpeg(std::string_view bytes, const Limits& limits, int quality);

}  // namespace tavix::UprightPng

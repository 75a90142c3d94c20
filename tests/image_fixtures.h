#pragma once
// Pictures made at test time, and a reader that looks into a result.

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::testing {

// A PNG of one colour.
std::string pngImage(int width, int height);
// A PNG of colour gradients with hard edges (and, where the kind has alpha,
// shades of transparency), stored in each of the ways a PNG can store it.
enum class PngKind { rgba, rgb, grey, greyAlpha, palette, rgba16, interlaced };
std::string patternedPng(int width, int height, PngKind kind);
// The same drawn as an RGBA PNG (Adam7-interlaced or not), made a row at a
// time: a picture of many megapixels is never held whole.
std::string pngByRows(int width, int height, bool interlaced);
// The same colours (without alpha) as a JPEG, made a row at a time: YCbCr
// as cameras store it, grey, CMYK as the editors store it, or progressive.
enum class JpegKind { colour, grey, cmyk, progressive };
std::string patternedJpeg(int width, int height, JpegKind kind = JpegKind::colour, int quality = 90);
// A JPEG stored sideways: left half red, right half blue, tagged with EXIF
// orientation 6 (turn a quarter clockwise to show), so shown upright its top
// half is red and its bottom half blue. Its EXIF block is big-endian, or
// little-endian as many phones write it.
std::string sidewaysJpeg(int width, int height, bool littleEndian = false);
// A picture's header and nothing more, claiming a huge size: a PNG (IHDR and
// one tiny IDAT and IEND, under 100 bytes), a GIF and a BMP.
std::string pngClaiming(std::uint32_t width, std::uint32_t height);
std::string gifClaiming(std::uint16_t width, std::uint16_t height);
std::string bmpClaiming(std::int32_t width, std::int32_t height);

struct Picture {
  int width = 0;
  int height = 0;
  std::string format;  // "png", "jpeg", ...
  // 'r', 'g' or 'b': the strongest channel of the pixel at (x, y).
  char strongestAt(int x, int y) const;
  std::string rgb;  // packed rows of three bytes per pixel
};
std::optional<Picture> readPicture(const std::string& bytes);

}  // namespace tavix::testing

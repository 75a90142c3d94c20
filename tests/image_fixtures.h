#pragma once
// Pictures made at test time, and a reader that looks into a result.

#include <optional>
#include <string>

namespace tavix::testing {

// A PNG of one colour.
std::string pngImage(int width, int height);
// A JPEG stored sideways: left half red, right half blue, tagged with EXIF
// orientation 6 (turn a quarter clockwise to show), so shown upright its top
// half is red and its bottom half blue.
std::string sidewaysJpeg(int width, int height);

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

#pragma once
// A JPEG read a row at a time (libjpeg), decoded at a smaller scale where
// the picture is larger than needed, so a large photo is never held whole
// at its own size. Rows come as 8-bit RGB, turned so the same way the image
// loaders turn them (grey spread to RGB, CMYK read as the common editors
// store it, inverted).
//
// A progressive JPEG is held in part all the same: libjpeg keeps its
// coefficients (about three bytes a pixel for a photo) until the last scan.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavix::JpegRows {

// Whether a file's first bytes are those of a JPEG.
bool starts(std::string_view start);

struct Header {
  int width = 0, height = 0;  // as stored
  int orientation = 1;        // the EXIF orientation tag, 1 to 8 (1: upright or untagged)
};
// Called once the picture's header is read, before any pixel is decoded:
// answers the least size the rows are wanted at (libjpeg scales down by
// halves, to an eighth, never below it), or none to stop.
using Want = std::function<std::optional<std::pair<int, int>>(const Header&)>;
// Before the first row: the size the rows come at; false stops.
using Begin = std::function<bool(int width, int height)>;
// Each row in order, `width * 3` bytes, valid during the call.
using Row = std::function<void(const std::uint8_t* rgb)>;
// Fills the piece with the next bytes and answers how many: 0 at the end,
// -1 on a read error.
using Next = std::function<long(std::string&)>;

// Reads `first`, then what `next` gives. True once every row was given and
// the picture was read up to its end marker; false when the bytes are not
// a readable JPEG, end early, or a callback said to stop.
bool read(std::string_view first, const Next& next, const Want& want, const Begin& begin, const Row& row);

}  // namespace tavix::JpegRows

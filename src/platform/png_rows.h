#pragma once
// A PNG read a row at a time as its bytes arrive (libpng's progressive
// reader), so a large picture is never held whole; an interlaced one a row
// of a pass at a time. Rows come as 8 bits per
// channel, RGB or RGBA, turned so the same way the image loaders turn them
// (palettes and grey expanded, transparency keys made alpha, 16 bits cut
// to 8).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tavix {

class PngRows {
 public:
  struct Header {
    std::uint32_t width = 0, height = 0;
    bool interlaced = false;
  };
  // The header a PNG's first bytes hold (its signature and IHDR chunk);
  // none when they are not the start of a PNG.
  static std::optional<Header> header(std::string_view start);

  // Called once the picture's size is known, before any row: its width,
  // height, channels (3 or 4) and whether it is interlaced; false stops the
  // reading.
  using Begin = std::function<bool(int width, int height, int channels, bool interlaced)>;
  // Each row in order, `width * channels` bytes, valid during the call.
  using Row = std::function<void(const std::uint8_t* pixels)>;
  // Each row of each pass of an interlaced PNG: the pixels of row y at
  // columns x0, x0 + step, ... (count of them), valid during the call.
  using PassRow = std::function<void(int y, int x0, int step, int count, const std::uint8_t* pixels)>;

  // Rows of a PNG that is not interlaced go to `row`, those of an
  // interlaced one to `passRow`; without it an interlaced PNG is not read.
  PngRows(Begin begin, Row row, PassRow passRow = nullptr);
  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  // Feeds the next bytes; false once the bytes are not a readable PNG (or
  // begin said to stop), after which nothing more is read.
  bool feed(std::string_view bytes);
  // True once the whole picture, up to its end chunk, has been read.
  bool complete() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

#pragma once
// Scales a picture down as its rows come, holding only a few rows: each
// pixel of the result is the average of the part of the picture it covers,
// its colours weighted by alpha where there is alpha (as the image scalers
// do, so a transparent pixel lends no colour).

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace tavix {

class AreaShrink {
 public:
  // Each row of the result, in order: outWidth * channels bytes, valid
  // during the call.
  using Out = std::function<void(int y, const std::uint8_t* row)>;

  // From width x height pixels of `channels` bytes each (3: RGB, 4: RGBA)
  // to outWidth x outHeight, each at least 1 and at most the source's.
  AreaShrink(int width, int height, int channels, int outWidth, int outHeight, Out out);

  // The next row of the picture: width * channels bytes.
  void add(const std::uint8_t* row);

 private:
  void emit(int y);

  int width_, height_, channels_, outWidth_, outHeight_;
  Out out_;
  // Across: for each column of the result, the first source column it
  // covers and how much of each it covers (in units where a source column
  // is outWidth wide and a column of the result width wide).
  std::vector<int> first_;
  std::vector<int> count_;
  std::vector<std::int64_t> cover_;
  std::vector<double> across_;    // the row being added, shrunk across
  std::vector<double> sums_[2];   // the result's rows in the making, by parity
  std::vector<std::uint8_t> row_;
  int next_ = 0;  // the next source row
};

// The same averages for a picture whose pixels come as rows of sub-grids,
// in any order (the seven passes of an interlaced PNG): the sums of the
// whole result are kept, two bytes a channel, and turned into the result
// in the same memory at the end. The picture is never held at its own size.
class GridShrink {
 public:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  using Pixels = std::unique_ptr<std::uint8_t, Free>;

  // As AreaShrink's. Throws std::bad_alloc when there is no memory for the sums.
  GridShrink(int width, int height, int channels, int outWidth, int outHeight);

  // Pixels of source row y (channels bytes each) at columns x0, x0 + step,
  // ... (count of them).
  void add(int y, int x0, int step, int count, const std::uint8_t* pixels);
  // Once every pixel was added: the result's rows, packed (outWidth *
  // channels bytes each), in memory of malloc's. Leaves nothing to add to.
  Pixels finish();

 private:
  int width_, height_, channels_, outWidth_, outHeight_;
  // For each source column: the result's column it starts in, and how much
  // of that one it covers (in AreaShrink's units); the rest is in the next.
  std::vector<int> column_;
  std::vector<std::int64_t> cover_;
  std::vector<double> across_;  // the row being added, shrunk across
  // For each pixel of the result, its share of each colour times alpha and
  // of alpha (or of each colour, without alpha), in 256ths of a level.
  std::unique_ptr<std::uint16_t, Free> sums_;
};

}  // namespace tavix

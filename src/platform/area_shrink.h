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
// one grid after another (the seven passes of an interlaced PNG). Only the
// result is held: each pixel of it is the average of what came so far, and
// what a grid adds to a row of the result is blended in once the grid is
// past that row, weighed by how much of the pixel the grids so far cover.
// As each pass of an interlaced PNG covers about as much as all before it,
// the rounding of the earlier blends halves at each one and the result
// stays within a level or so of the exact average. The picture is never
// held at its own size.
class GridShrink {
 public:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  using Pixels = std::unique_ptr<std::uint8_t, Free>;

  // The pixels at columns x0, x0 + xStep, ... of rows y0, y0 + yStep, ...
  struct Grid {
    int x0, xStep, y0, yStep;
  };
  // The seven passes of an interlaced PNG, in the order they come.
  static const std::vector<Grid>& adam7();

  // As AreaShrink's, with the grids in the order their rows come. Throws
  // std::bad_alloc when there is no memory for the result.
  GridShrink(int width, int height, int channels, int outWidth, int outHeight, std::vector<Grid> grids);

  // Pixels of source row y (channels bytes each) at columns x0, x0 + step,
  // ... (count of them), the rows of each grid in order. A row of no grid,
  // or of a grid before the one being read, is not added.
  void add(int y, int x0, int step, int count, const std::uint8_t* pixels);
  // Once every pixel was added: the result's rows, packed (outWidth *
  // channels bytes each), in memory of malloc's. Leaves nothing to add to.
  Pixels finish();

 private:
  // A row of the result that the grid being read adds to: for each pixel,
  // its sums of colour times alpha times cover, and of alpha times cover.
  struct Pending {
    int row = -1;
    std::vector<double> sums;
  };
  void blend(Pending& pending);

  int width_, height_, channels_, outWidth_, outHeight_;
  std::vector<Grid> grids_;
  // For each source column: the result's column it starts in, and how much
  // of that one it covers (in AreaShrink's units); the rest is in the next.
  std::vector<int> column_;
  std::vector<std::int64_t> cover_;
  // How much of each column and each row of the result each grid covers:
  // grid g covers colCover_[g][x] * rowCover_[g][y] of pixel (x, y).
  std::vector<std::vector<double>> colCover_, rowCover_;
  std::vector<double> across_;  // the row being added, shrunk across
  int grid_ = -1;               // the grid being read
  Pending pending_[2];          // by the parity of their row
  Pixels result_;
};

}  // namespace tavix

#pragma once
// Scales a picture down as its rows come, holding only a few rows: each
// pixel of the result is the average of the part of the picture it covers,
// its colours weighted by alpha where there is alpha (as the image scalers
// do, so a transparent pixel lends no colour).

#include <cstdint>
#include <functional>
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

}  // namespace tavix

#include "platform/area_shrink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tavix {

namespace {

// How much of [a0, a1) lies in [b0, b1).
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

AreaShrink::AreaShrink(int width, int height, int channels, int outWidth, int outHeight, Out out)
    : width_(width), height_(height), channels_(channels), outWidth_(outWidth), outHeight_(outHeight),
      out_(std::move(out)), first_(outWidth), count_(outWidth), across_(static_cast<std::size_t>(outWidth) * 4),
      row_(static_cast<std::size_t>(outWidth) * channels) {
  for (auto& sums : sums_) sums.assign(static_cast<std::size_t>(outWidth) * 4, 0.0);
  // Source column i spans [i * outWidth, (i + 1) * outWidth); column x of
  // the result spans [x * width, (x + 1) * width).
  for (int x = 0; x < outWidth; ++x) {
    const std::int64_t from = static_cast<std::int64_t>(x) * width, to = from + width;
    first_[x] = static_cast<int>(from / outWidth);
    const int last = static_cast<int>(std::min<std::int64_t>((to - 1) / outWidth, width - 1));
    count_[x] = last - first_[x] + 1;
    for (int i = first_[x]; i <= last; ++i) {
      cover_.push_back(overlap(static_cast<std::int64_t>(i) * outWidth, static_cast<std::int64_t>(i + 1) * outWidth,
                               from, to));
    }
  }
}

void AreaShrink::add(const std::uint8_t* row) {
  if (next_ >= height_) return;
  // Across: sums of colour times alpha, and of alpha (255 without alpha).
  const bool alpha = channels_ == 4;
  std::size_t k = 0;
  for (int x = 0; x < outWidth_; ++x) {
    double r = 0, g = 0, b = 0, a = 0;
    const std::uint8_t* p = row + static_cast<std::size_t>(first_[x]) * channels_;
    for (int i = 0; i < count_[x]; ++i, p += channels_) {
      const double w = static_cast<double>(cover_[k++]) * (alpha ? p[3] : 255);
      r += w * p[0];
      g += w * p[1];
      b += w * p[2];
      a += w;
    }
    double* s = &across_[static_cast<std::size_t>(x) * 4];
    s[0] = r, s[1] = g, s[2] = b, s[3] = a;
  }
  // Down: source row r spans [r * outHeight, (r + 1) * outHeight); row y of
  // the result spans [y * height, (y + 1) * height). A row of the source
  // touches at most two rows of the result.
  const std::int64_t top = static_cast<std::int64_t>(next_) * outHeight_, bottom = top + outHeight_;
  for (int y = static_cast<int>(top / height_); y < outHeight_ && static_cast<std::int64_t>(y) * height_ < bottom;
       ++y) {
    const double w = static_cast<double>(overlap(top, bottom, static_cast<std::int64_t>(y) * height_,
                                                 static_cast<std::int64_t>(y + 1) * height_));
    std::vector<double>& sums = sums_[y & 1];
    for (std::size_t j = 0; j < sums.size(); ++j) sums[j] += w * across_[j];
    if (bottom >= static_cast<std::int64_t>(y + 1) * height_) emit(y);
  }
  ++next_;
}

void AreaShrink::emit(int y) {
  std::vector<double>& sums = sums_[y & 1];
  // Every pixel of the result covers width * height units, each weighing 255 at full alpha.
  const double whole = static_cast<double>(width_) * height_ * 255;
  for (int x = 0; x < outWidth_; ++x) {
    const double* s = &sums[static_cast<std::size_t>(x) * 4];
    std::uint8_t* q = &row_[static_cast<std::size_t>(x) * channels_];
    const double a = s[3];
    for (int c = 0; c < 3; ++c) q[c] = a > 0 ? byte(s[c] / a) : 0;
    if (channels_ == 4) q[3] = byte(a / whole * 255);
  }
  std::fill(sums.begin(), sums.end(), 0.0);
  out_(y, row_.data());
}

GridShrink::GridShrink(int width, int height, int channels, int outWidth, int outHeight)
    : width_(width), height_(height), channels_(channels), outWidth_(outWidth), outHeight_(outHeight),
      column_(width), cover_(width), across_(static_cast<std::size_t>(outWidth) * 4) {
  // As in AreaShrink: source column i spans [i * outWidth, (i + 1) *
  // outWidth), column x of the result [x * width, (x + 1) * width); a source
  // column touches at most two of the result's.
  for (int i = 0; i < width; ++i) {
    const std::int64_t from = static_cast<std::int64_t>(i) * outWidth;
    column_[i] = static_cast<int>(from / width);
    cover_[i] = std::min<std::int64_t>(outWidth, static_cast<std::int64_t>(column_[i] + 1) * width - from);
  }
  const std::size_t count = static_cast<std::size_t>(outWidth) * outHeight * channels;
  sums_.reset(static_cast<std::uint16_t*>(std::calloc(count, sizeof(std::uint16_t))));
  if (!sums_) throw std::bad_alloc();
}

void GridShrink::add(int y, int x0, int step, int count, const std::uint8_t* pixels) {
  if (y < 0 || y >= height_) return;
  const bool alpha = channels_ == 4;
  std::fill(across_.begin(), across_.end(), 0.0);
  for (int i = 0; i < count; ++i, pixels += channels_) {
    const int x = x0 + i * step;
    if (x < 0 || x >= width_) break;
    const double a = alpha ? pixels[3] : 255;
    const double parts[2] = {static_cast<double>(cover_[x]), static_cast<double>(outWidth_ - cover_[x])};
    for (int k = 0; k < 2 && parts[k] > 0 && column_[x] + k < outWidth_; ++k) {
      double* s = &across_[static_cast<std::size_t>(column_[x] + k) * 4];
      const double w = parts[k] * a;
      s[0] += w * pixels[0];
      s[1] += w * pixels[1];
      s[2] += w * pixels[2];
      s[3] += w;
    }
  }
  // Down, and into 256ths of a level of the result: a result pixel covers
  // width * height units.
  const std::int64_t top = static_cast<std::int64_t>(y) * outHeight_, bottom = top + outHeight_;
  const double unit = 256.0 / (static_cast<double>(width_) * height_);
  for (int row = static_cast<int>(top / height_); row < outHeight_ && static_cast<std::int64_t>(row) * height_ < bottom;
       ++row) {
    const std::int64_t down = std::min(bottom, static_cast<std::int64_t>(row + 1) * height_) -
                              std::max(top, static_cast<std::int64_t>(row) * height_);
    const double scale = unit * static_cast<double>(down);
    std::uint16_t* sums = sums_.get() + static_cast<std::size_t>(row) * outWidth_ * channels_;
    for (int x = 0; x < outWidth_; ++x, sums += channels_) {
      const double* s = &across_[static_cast<std::size_t>(x) * 4];
      if (s[3] <= 0) continue;
      for (int c = 0; c < 3; ++c) sums[c] = static_cast<std::uint16_t>(std::min(65535L, sums[c] + std::lround(s[c] * scale / 255)));
      if (alpha) sums[3] = static_cast<std::uint16_t>(std::min(65535L, sums[3] + std::lround(s[3] * scale)));
    }
  }
}

GridShrink::Pixels GridShrink::finish() {
  const std::size_t rowBytes = static_cast<std::size_t>(outWidth_) * channels_;
  std::vector<std::uint8_t> row(rowBytes);
  auto* out = reinterpret_cast<std::uint8_t*>(sums_.get());
  // Row y of the result goes where its sums began: row y ends before the
  // sums of row y + 1 begin, so no sum is overwritten before it is read.
  for (int y = 0; y < outHeight_; ++y) {
    const std::uint16_t* s = sums_.get() + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t x = 0; x < rowBytes; x += static_cast<std::size_t>(channels_)) {
      if (channels_ == 4) {
        const double a = s[x + 3];
        for (int c = 0; c < 3; ++c) row[x + c] = a > 0 ? byte(s[x + c] * 255.0 / a) : 0;
        row[x + 3] = byte(a / 256);
      } else {
        for (int c = 0; c < 3; ++c) row[x + c] = byte(s[x + c] / 256.0);
      }
    }
    std::memcpy(out + static_cast<std::size_t>(y) * rowBytes, row.data(), rowBytes);
  }
  // The sums' second half is free now.
  void* smaller = std::realloc(sums_.get(), rowBytes * outHeight_);
  if (smaller) static_cast<void>(sums_.release()), sums_.reset(static_cast<std::uint16_t*>(smaller));
  return Pixels(reinterpret_cast<std::uint8_t*>(sums_.release()));
}

}  // namespace tavix

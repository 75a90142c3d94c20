#include "platform/area_shrink.h"

#include <algorithm>
#include <cmath>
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

const std::vector<GridShrink::Grid>& GridShrink::adam7() {
  static const std::vector<Grid> passes{{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                        {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  return passes;
}

GridShrink::GridShrink(int width, int height, int channels, int outWidth, int outHeight, std::vector<Grid> grids)
    : width_(width), height_(height), channels_(channels), outWidth_(outWidth), outHeight_(outHeight),
      grids_(std::move(grids)), column_(width), cover_(width), across_(static_cast<std::size_t>(outWidth) * 4) {
  // As in AreaShrink: source column i spans [i * outWidth, (i + 1) *
  // outWidth), column x of the result [x * width, (x + 1) * width); a source
  // column touches at most two of the result's. Rows likewise.
  for (int i = 0; i < width; ++i) {
    const std::int64_t from = static_cast<std::int64_t>(i) * outWidth;
    column_[i] = static_cast<int>(from / width);
    cover_[i] = std::min<std::int64_t>(outWidth, static_cast<std::int64_t>(column_[i] + 1) * width - from);
  }
  for (const Grid& g : grids_) {
    std::vector<double>& across = colCover_.emplace_back(outWidth, 0.0);
    for (int i = g.x0; i < width; i += g.xStep) {
      across[column_[i]] += static_cast<double>(cover_[i]);
      if (column_[i] + 1 < outWidth) across[column_[i] + 1] += static_cast<double>(outWidth - cover_[i]);
    }
    std::vector<double>& down = rowCover_.emplace_back(outHeight, 0.0);
    for (int i = g.y0; i < height; i += g.yStep) {
      const std::int64_t top = static_cast<std::int64_t>(i) * outHeight, bottom = top + outHeight;
      for (int y = static_cast<int>(top / height); y < outHeight && static_cast<std::int64_t>(y) * height < bottom;
           ++y) {
        down[y] += static_cast<double>(overlap(top, bottom, static_cast<std::int64_t>(y) * height,
                                               static_cast<std::int64_t>(y + 1) * height));
      }
    }
  }
  for (Pending& p : pending_) p.sums.assign(static_cast<std::size_t>(outWidth) * 4, 0.0);
  const std::size_t count = static_cast<std::size_t>(outWidth) * outHeight * channels;
  result_.reset(static_cast<std::uint8_t*>(std::calloc(count, 1)));
  if (!result_) throw std::bad_alloc();
}

void GridShrink::add(int y, int x0, int step, int count, const std::uint8_t* pixels) {
  if (y < 0 || y >= height_) return;
  const auto of = [&](const Grid& g) { return g.x0 == x0 && g.xStep == step && y >= g.y0 && (y - g.y0) % g.yStep == 0; };
  const auto it = std::find_if(grids_.begin() + std::max(grid_, 0), grids_.end(), of);
  if (it == grids_.end()) return;
  const int grid = static_cast<int>(it - grids_.begin());
  if (grid != grid_) {
    for (Pending& p : pending_) blend(p);
    grid_ = grid;
  }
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
  // Down: the rows of a grid come in order, so a row of the result this
  // row does not reach is done with for this grid, and no more than two
  // are ever open.
  const std::int64_t top = static_cast<std::int64_t>(y) * outHeight_, bottom = top + outHeight_;
  for (int row = static_cast<int>(top / height_); row < outHeight_ && static_cast<std::int64_t>(row) * height_ < bottom;
       ++row) {
    Pending& pending = pending_[row & 1];
    if (pending.row != row) {
      blend(pending);
      pending.row = row;
    }
    const double down = static_cast<double>(
        overlap(top, bottom, static_cast<std::int64_t>(row) * height_, static_cast<std::int64_t>(row + 1) * height_));
    for (std::size_t j = 0; j < across_.size(); ++j) pending.sums[j] += down * across_[j];
  }
}

void GridShrink::blend(Pending& pending) {
  if (pending.row < 0) return;
  const int y = pending.row;
  const bool alpha = channels_ == 4;
  std::uint8_t* q = result_.get() + static_cast<std::size_t>(y) * outWidth_ * channels_;
  for (int x = 0; x < outWidth_; ++x, q += channels_) {
    // How much of the pixel the grids before this one cover, and this one.
    double before = 0;
    for (int g = 0; g < grid_; ++g) before += colCover_[g][x] * rowCover_[g][y];
    const double now = colCover_[grid_][x] * rowCover_[grid_][y];
    if (now <= 0) continue;
    const double* s = &pending.sums[static_cast<std::size_t>(x) * 4];
    // The pixel so far stands for its average alpha over what it covers.
    const double held = before * (alpha ? q[3] : 255), weight = held + s[3];
    if (weight > 0) {
      for (int c = 0; c < 3; ++c) q[c] = byte((q[c] * held + s[c]) / weight);
    }
    if (alpha) q[3] = byte(weight / (before + now));
  }
  std::fill(pending.sums.begin(), pending.sums.end(), 0.0);
  pending.row = -1;
}

GridShrink::Pixels GridShrink::finish() {
  for (Pending& p : pending_) blend(p);
  grid_ = static_cast<int>(grids_.size());
  return std::move(result_);
}

}  // namespace tavix

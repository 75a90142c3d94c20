#include "platform/png_rows.h"

#include <png.h>

#include <csetjmp>

namespace tavix {

namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

}  // namespace

struct PngRows::Impl {
  Begin begin;
  Row row;
  PassRow passRow;
  std::uint32_t width = 0;
  bool interlaced = false;
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool failed = false;
  bool ended = false;

  // libpng reports errors by a jump back into feedBytes(); nothing of C++
  // with a destructor lives between the two.
  static void error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void warning(png_structp, png_const_charp) {}

  static Impl* of(png_structp png) { return static_cast<Impl*>(png_get_progressive_ptr(png)); }

  // Ends the reading from within a callback (by libpng's error jump).
  [[noreturn]] static void stop(png_structp png) {
    of(png)->failed = true;
    png_error(png, "stopped");
  }

  static void started(png_structp png, png_infop info) noexcept {
    Impl* self = of(png);
    png_uint_32 width = 0, height = 0;
    int depth = 0, color = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE && !self->passRow) stop(png);
    self->width = width;
    self->interlaced = interlace != PNG_INTERLACE_NONE;
    // As the image loaders read a PNG: 8-bit RGB, with alpha where the
    // picture has it or a transparency key.
    if (color == PNG_COLOR_TYPE_PALETTE || depth < 8 || png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_expand(png);
    }
    if (depth == 16) png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4)) stop(png);
    try {
      self->failed = !self->begin(static_cast<int>(width), static_cast<int>(height), channels, self->interlaced);
    } catch (...) {
      self->failed = true;
    }
    if (self->failed) stop(png);
  }

  // Without libpng's interlace handling, the rows of an interlaced PNG come
  // as they are stored: each pass's own rows of its own pixels, numbered
  // within the pass.
  static void rowRead(png_structp png, png_bytep pixels, png_uint_32 number, int pass) noexcept {
    Impl* self = of(png);
    if (self->failed || !pixels) return;
    try {
      if (!self->interlaced) {
        self->row(pixels);
      } else {
        self->passRow(static_cast<int>(PNG_PASS_START_ROW(pass) + (number << PNG_PASS_ROW_SHIFT(pass))),
                      static_cast<int>(PNG_PASS_START_COL(pass)), 1 << PNG_PASS_COL_SHIFT(pass),
                      static_cast<int>(PNG_PASS_COLS(self->width, pass)), pixels);
      }
    } catch (...) {
      self->failed = true;
    }
    if (self->failed) stop(png);
  }

  static void finished(png_structp png, png_infop) noexcept { of(png)->ended = true; }

  // libpng's part, where its errors may jump to.
  static bool feedBytes(png_structp png, png_infop info, png_bytep bytes, std::size_t length) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_process_data(png, info, bytes, length);
    return true;
  }
};

std::optional<PngRows::Header> PngRows::header(std::string_view start) {
  // The signature, then the IHDR chunk: length, name, width, height, depth,
  // colour type, compression, filter, interlace.
  if (start.size() < 29 || start.substr(0, 8) != kSignature || start.substr(12, 4) != "IHDR") return std::nullopt;
  return Header{bigEndian(start, 16), bigEndian(start, 20), start[28] != 0};
}

PngRows::PngRows(Begin begin, Row row, PassRow passRow) : impl_(std::make_unique<Impl>()) {
  impl_->begin = std::move(begin);
  impl_->row = std::move(row);
  impl_->passRow = std::move(passRow);
  impl_->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Impl::error, Impl::warning);
  if (impl_->png) impl_->info = png_create_info_struct(impl_->png);
  if (!impl_->info) {
    impl_->failed = true;
    return;
  }
  png_set_progressive_read_fn(impl_->png, impl_.get(), Impl::started, Impl::rowRead, Impl::finished);
}

PngRows::~PngRows() {
  if (impl_->png) png_destroy_read_struct(&impl_->png, impl_->info ? &impl_->info : nullptr, nullptr);
}

bool PngRows::feed(std::string_view bytes) {
  if (impl_->failed) return false;
  if (bytes.empty() || impl_->ended) return true;
  auto* data = reinterpret_cast<png_bytep>(const_cast<char*>(bytes.data()));
  if (!Impl::feedBytes(impl_->png, impl_->info, data, bytes.size())) impl_->failed = true;
  return !impl_->failed;
}

bool PngRows::complete() const { return impl_->ended && !impl_->failed; }

}  // namespace tavix

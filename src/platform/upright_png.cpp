#include "platform/upright_png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/area_shrink.h"
#include "platform/jpeg_rows.h"
#include "platform/png_rows.h"

namespace tavix::UprightPng {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, Unref>;
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;

constexpr std::size_t kPiece = 64 * 1024;

struct Decode {
  Limits limits;
  bool tooLarge = false;
};

// Whether the bytes hold a whole picture: the image loaders show a PNG cut
// short as far as it goes, without an error. A PNG ends with its IEND
// chunk. Other formats are left to their loaders, which do report a short
// file; a JPEG is read by JpegRows, which does too.
class Completeness {
 public:
  void feed(std::string_view piece) {
    if (head_.size() < 8) head_ += piece.substr(0, 8 - head_.size());
    tail_ += piece.size() > 12 ? piece.substr(piece.size() - 12) : piece;
    if (tail_.size() > 12) tail_.erase(0, tail_.size() - 12);
  }
  bool complete() const {
    if (head_.starts_with("\x89PNG\r\n\x1a\n")) return tail_ == std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    return true;
  }

 private:
  std::string head_, tail_;
};

bool withinPixels(int width, int height, const Limits& limits) {
  return width > 0 && height > 0 && static_cast<std::int64_t>(width) * height <= limits.maxPixels;
}

// The size a picture is shown at: its longer side at most maxSide.
std::pair<int, int> shownSize(int width, int height, const Limits& limits) {
  const int longer = std::max(width, height);
  if (longer <= limits.maxSide) return {width, height};
  const double scale = static_cast<double>(limits.maxSide) / longer;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// Runs when the loader has read the picture's size from its header and
// before it allocates or decodes any pixel: refuses a picture over the pixel
// limit, and asks for the scaled size, which some loaders (JPEG) decode at
// directly.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* d = static_cast<Decode*>(data);
  if (!withinPixels(width, height, d->limits)) {
    d->tooLarge = true;
    // A size of nothing makes the loaders end the load here, before their
    // pixel buffer exists.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const auto [w, h] = shownSize(width, height, d->limits);
  if (w != width || h != height) gdk_pixbuf_loader_set_size(loader, w, h);
}

using Next = std::function<long(std::string&)>;

// Feeds `first` then the rest (from `next`) to `take`, which answers false
// to stop; false on a read error or a stop.
bool feedAll(std::string_view first, const Next& next, const std::function<bool(std::string_view)>& take) {
  if (!first.empty() && !take(first)) return false;
  std::string piece;
  for (;;) {
    const long n = next(piece);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!take(std::string_view(piece).substr(0, static_cast<std::size_t>(n)))) return false;
  }
}

// Through the image loaders: the upright first frame, decoded whole and
// then scaled.
PixbufPtr decodeWhole(std::string_view first, const Next& next, const Limits& limits) {
  Decode d{limits};
  Completeness whole;
  LoaderPtr loader(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &d);
  const bool ok = feedAll(first, next, [&](std::string_view piece) {
    whole.feed(piece);
    return gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece.data()), piece.size(),
                                   nullptr) &&
           !d.tooLarge;
  });
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!ok || !closed || d.tooLarge || !whole.complete()) return nullptr;
  GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!frame) return nullptr;
  return PixbufPtr(gdk_pixbuf_apply_embedded_orientation(frame));
}

// The shown picture, made empty, and the scaler that fills it as the rows
// of a width x height picture come; false when there is no memory for it.
bool shrinkInto(PixbufPtr& shown, std::optional<AreaShrink>& shrink, int width, int height, int channels,
                std::pair<int, int> size) {
  const auto [w, h] = size;
  shown.reset(gdk_pixbuf_new(GDK_COLORSPACE_RGB, channels == 4, 8, w, h));
  if (!shown) return false;
  guchar* pixels = gdk_pixbuf_get_pixels(shown.get());
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(shown.get()));
  const auto bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  shrink.emplace(width, height, channels, w, h, [pixels, stride, bytes](int y, const std::uint8_t* row) {
    std::memcpy(pixels + static_cast<std::size_t>(y) * stride, row, bytes);
  });
  return true;
}

// A PNG larger than it is shown: read a row at a time and scaled down as
// the rows come, so the picture is never held at its own size (50
// megapixels would be 200 MB); an interlaced one a row of a pass at a time
// into the averages of the result. A PNG carries no orientation.
PixbufPtr decodeShrinking(std::string_view first, const Next& next, const Limits& limits) {
  PixbufPtr shown;
  std::optional<AreaShrink> shrink;
  std::optional<GridShrink> grid;
  std::pair<int, int> size;
  bool alpha = false;
  PngRows png(
      [&](int width, int height, int channels, bool interlaced) {
        if (!withinPixels(width, height, limits)) return false;
        size = shownSize(width, height, limits);
        alpha = channels == 4;
        if (!interlaced) return shrinkInto(shown, shrink, width, height, channels, size);
        grid.emplace(width, height, channels, size.first, size.second, GridShrink::adam7());
        return true;
      },
      [&](const std::uint8_t* row) { shrink->add(row); },
      [&](int y, int x0, int step, int count, const std::uint8_t* pixels) { grid->add(y, x0, step, count, pixels); });
  const bool ok = feedAll(first, next, [&](std::string_view piece) { return png.feed(piece); });
  if (!ok || !png.complete()) return nullptr;
  if (grid) {
    GridShrink::Pixels pixels = grid->finish();
    grid.reset();
    const auto [w, h] = size;
    shown.reset(gdk_pixbuf_new_from_data(pixels.get(), GDK_COLORSPACE_RGB, alpha, 8, w, h, w * (alpha ? 4 : 3),
                                         [](guchar* p, gpointer) { std::free(p); }, nullptr));
    if (shown) static_cast<void>(pixels.release());
  }
  return shown;
}

// A JPEG: decoded a row at a time (at a half, a quarter or an eighth where
// it is that many times the size shown), scaled on down to that size as the
// rows come, then turned upright by its orientation tag.
PixbufPtr decodeJpeg(std::string_view first, const Next& next, const Limits& limits) {
  PixbufPtr shown;
  std::optional<AreaShrink> shrink;
  std::pair<int, int> size;
  int orientation = 1;
  const bool ok = JpegRows::read(
      first, next,
      [&](const JpegRows::Header& header) -> std::optional<std::pair<int, int>> {
        if (!withinPixels(header.width, header.height, limits)) return std::nullopt;
        orientation = header.orientation;
        size = shownSize(header.width, header.height, limits);
        return size;
      },
      [&](int width, int height) { return shrinkInto(shown, shrink, width, height, 3, size); },
      [&](const std::uint8_t* row) { shrink->add(row); });
  if (!ok) return nullptr;
  // Turned as the image loaders turn what they decode themselves.
  if (orientation != 1) gdk_pixbuf_set_option(shown.get(), "orientation", std::to_string(orientation).c_str());
  return PixbufPtr(gdk_pixbuf_apply_embedded_orientation(shown.get()));
}

// Decodes what `next` gives (it fills a piece and answers its length, 0 at
// the end, -1 on a read error): the upright first frame at its shown size.
PixbufPtr decode(const Limits& limits, const Next& next) {
  std::string first;
  const long n = next(first);
  if (n < 0) return nullptr;
  first.resize(static_cast<std::size_t>(n));
  if (JpegRows::starts(first)) return decodeJpeg(first, next, limits);
  const auto png = PngRows::header(first);
  if (png && png->width <= INT32_MAX && png->height <= INT32_MAX) {
    const int width = static_cast<int>(png->width), height = static_cast<int>(png->height);
    if (withinPixels(width, height, limits) && shownSize(width, height, limits) != std::pair{width, height}) {
      return decodeShrinking(first, next, limits);
    }
  }
  return decodeWhole(first, next, limits);
}

std::optional<std::string> encode(const PixbufPtr& picture, const char* type, const char* quality = nullptr) {
  if (!picture) return std::nullopt;
  // Written straight into the result, which has room for the pixels as
  // they are (more than their encoding takes, all but never touched): a
  // large picture's encoding is not held twice.
  std::string out;
  out.reserve(static_cast<std::size_t>(gdk_pixbuf_get_height(picture.get())) *
                  static_cast<std::size_t>(gdk_pixbuf_get_rowstride(picture.get())) + 64 * 1024);
  const GdkPixbufSaveFunc append = [](const gchar* bytes, gsize count, GError**, gpointer data) -> gboolean {
    static_cast<std::string*>(data)->append(bytes, count);
    return TRUE;
  };
  const bool saved = quality ? gdk_pixbuf_save_to_callback(picture.get(), append, &out, type, nullptr, "quality",
                                                           quality, nullptr)
                             : gdk_pixbuf_save_to_callback(picture.get(), append, &out, type, nullptr, nullptr);
  if (!saved) return std::nullopt;
  return out;
}

PixbufPtr decodeBytes(std::string_view bytes, const Limits& limits) {
  std::size_t at = 0;
  return decode(limits, [&](std::string& piece) -> long {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    piece.assign(bytes.substr(at, n));
    at += n;
    return static_cast<long>(n);
  });
}

}  // namespace

std::optional<std::string> fromBytes(std::string_view bytes, const Limits& limits) {
  return encode(decodeBytes(bytes, limits), "png");
}

std::optional<std::string> toJpeg(std::string_view bytes, const Limits& limits, int quality) {
  const std::string q = std::to_string(quality);
  return encode(decodeBytes(bytes, limits), "jpeg", q.c_str());
}

std::optional<std::string> fromFile(const std::string& path, const Limits& limits) {
  // A FIFO must not block the open; only a regular file is a picture.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return encode(decode(limits, [&](std::string& piece) -> long {
    piece.resize(kPiece);
    for (;;) {
      const ssize_t n = ::read(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? -1 : static_cast<long>(n);
    }
  }), "png");
}

}  // namespace tavix::UprightPng

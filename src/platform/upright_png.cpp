#include "platform/upright_png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>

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

// Whether the bytes hold a whole picture: the image loaders show a PNG or a
// JPEG cut short as far as it goes, without an error. A PNG ends with its
// IEND chunk; a JPEG's last scan is followed by its end-of-image marker
// (inside a scan a 0xFF byte is always followed by 0x00 or a restart marker).
// Other formats are left to their loaders, which do report a short file.
class Completeness {
 public:
  void feed(std::string_view piece) {
    if (head_.size() < 8) head_ += piece.substr(0, 8 - head_.size());
    tail_ += piece.size() > 12 ? piece.substr(piece.size() - 12) : piece;
    if (tail_.size() > 12) tail_.erase(0, tail_.size() - 12);
    for (unsigned char c : piece) {
      if (afterFF_ && c == 0xDA) sawScan_ = true, sawEnd_ = false;
      if (afterFF_ && c == 0xD9) sawEnd_ = true;
      afterFF_ = c == 0xFF;
    }
  }
  bool complete() const {
    if (head_.starts_with("\x89PNG\r\n\x1a\n")) return tail_ == std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    if (head_.starts_with("\xFF\xD8")) return sawScan_ && sawEnd_;
    return true;
  }

 private:
  std::string head_, tail_;
  bool afterFF_ = false, sawScan_ = false, sawEnd_ = false;
};

// Runs when the loader has read the picture's size from its header and
// before it allocates or decodes any pixel: refuses a picture over the pixel
// limit, and asks for the scaled size, which some loaders (JPEG) decode at
// directly.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* d = static_cast<Decode*>(data);
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  if (width <= 0 || height <= 0 || pixels > d->limits.maxPixels) {
    d->tooLarge = true;
    // A size of nothing makes the loaders end the load here, before their
    // pixel buffer exists.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const int longer = std::max(width, height);
  if (longer <= d->limits.maxSide) return;
  const double scale = static_cast<double>(d->limits.maxSide) / longer;
  const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
  gdk_pixbuf_loader_set_size(loader, w, h);
}

// Feeds the loader through `next` (which fills a piece and answers its
// length, 0 at the end, -1 on a read error); the upright first frame.
PixbufPtr decode(const Limits& limits, const std::function<long(std::string&)>& next) {
  Decode d{limits};
  Completeness whole;
  LoaderPtr loader(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &d);
  std::string piece;
  bool ok = true;
  for (;;) {
    const long n = next(piece);
    if (n < 0) ok = false;
    if (n <= 0) break;
    whole.feed(std::string_view(piece).substr(0, static_cast<std::size_t>(n)));
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece.data()),
                                 static_cast<gsize>(n), nullptr) ||
        d.tooLarge) {
      ok = false;
      break;
    }
  }
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!ok || !closed || d.tooLarge || !whole.complete()) return nullptr;
  GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!frame) return nullptr;
  return PixbufPtr(gdk_pixbuf_apply_embedded_orientation(frame));
}

std::optional<std::string> encode(const PixbufPtr& picture, const char* type, const char* quality = nullptr) {
  if (!picture) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = quality ? gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, type, nullptr, "quality",
                                                         quality, nullptr)
                             : gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, type, nullptr, nullptr);
  if (!saved) return std::nullopt;
  std::string out(buffer, size);
  g_free(buffer);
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

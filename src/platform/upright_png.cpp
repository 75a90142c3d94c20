#include "platform/upright_png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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

// Runs when the loader has read the picture's size and before it decodes
// pixels: refuses a picture over the pixel limit, and asks for the scaled
// size, which some loaders (JPEG) decode at directly.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* d = static_cast<Decode*>(data);
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  if (width <= 0 || height <= 0 || pixels > d->limits.maxPixels) {
    d->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);  // decode as little as possible until we stop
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
  LoaderPtr loader(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &d);
  std::string piece;
  bool ok = true;
  for (;;) {
    const long n = next(piece);
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece.data()),
                                 static_cast<gsize>(n), nullptr) ||
        d.tooLarge) {
      ok = false;
      break;
    }
  }
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!ok || !closed || d.tooLarge) return nullptr;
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return encode(decode(limits, [&](std::string& piece) -> long {
    piece.resize(kPiece);
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.bad()) return -1;
    return static_cast<long>(in.gcount());
  }), "png");
}

}  // namespace tavix::UprightPng

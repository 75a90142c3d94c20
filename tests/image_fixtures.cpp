#include "tests/image_fixtures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>
#include <string_view>

namespace tavix::testing {
namespace {

std::string encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr)) throw std::runtime_error("encode");
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// The APP1 segment of an EXIF block holding only the orientation tag.
std::string exifOrientation(int value) {
  const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) +          // big-endian header, first IFD at 8
                           std::string("\0\x01", 2) +                    // one entry
                           std::string("\x01\x12\0\x03\0\0\0\x01", 8) +  // orientation, SHORT, count 1
                           std::string{'\0', static_cast<char>(value), '\0', '\0'} +
                           std::string("\0\0\0\0", 4);                   // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body;
}

}  // namespace

namespace {

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void bigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
void littleEndian(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string pngChunk(const std::string& type, const std::string& data) {
  std::string out;
  bigEndian(out, static_cast<std::uint32_t>(data.size()));
  out += type + data;
  bigEndian(out, crc32(type + data));
  return out;
}

}  // namespace

std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::string ihdr;
  bigEndian(ihdr, width);
  bigEndian(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
  // A zlib stream of a few zero bytes: far too little for the rows claimed.
  const std::string idat("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}

std::string gifClaiming(std::uint16_t width, std::uint16_t height) {
  std::string out = "GIF89a";
  littleEndian(out, width, 2);
  littleEndian(out, height, 2);
  out += std::string("\x80\x00\x00", 3);  // a global colour table of two
  out += std::string("\x00\x00\x00\xff\xff\xff", 6);
  out += ',';
  littleEndian(out, 0, 4);
  littleEndian(out, width, 2);
  littleEndian(out, height, 2);
  out += std::string("\x00\x02\x02\x4c\x01\x00;", 7);
  return out;
}

std::string bmpClaiming(std::int32_t width, std::int32_t height) {
  std::string out = "BM";
  littleEndian(out, 54 + 64, 4);
  littleEndian(out, 0, 4);
  littleEndian(out, 54, 4);
  littleEndian(out, 40, 4);
  littleEndian(out, static_cast<std::uint32_t>(width), 4);
  littleEndian(out, static_cast<std::uint32_t>(height), 4);
  littleEndian(out, 1, 2);
  littleEndian(out, 24, 2);
  for (int i = 0; i < 6; ++i) littleEndian(out, 0, 4);
  return out + std::string(64, '\0');
}

std::string pngImage(int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, 0x2080c0ff);
  return encode(p, "png");
}

std::string sidewaysJpeg(int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* px = gdk_pixbuf_get_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* at = px + y * stride + x * 3;
      const bool left = x < width / 2;
      at[0] = left ? 230 : 10;
      at[1] = 10;
      at[2] = left ? 10 : 230;
    }
  }
  const std::string jpeg = encode(p, "jpeg");
  return jpeg.substr(0, 2) + exifOrientation(6) + jpeg.substr(2);  // right after the start marker
}

char Picture::strongestAt(int x, int y) const {
  const auto* at = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
  if (at[0] >= at[1] && at[0] >= at[2]) return 'r';
  return at[1] >= at[2] ? 'g' : 'b';
}

std::optional<Picture> readPicture(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<Picture> out;
  if (GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    Picture pic;
    pic.width = gdk_pixbuf_get_width(p);
    pic.height = gdk_pixbuf_get_height(p);
    gchar* name = gdk_pixbuf_format_get_name(gdk_pixbuf_loader_get_format(loader));
    pic.format = name;
    g_free(name);
    const int channels = gdk_pixbuf_get_n_channels(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    const guchar* px = gdk_pixbuf_read_pixels(p);
    for (int y = 0; y < pic.height; ++y) {
      for (int x = 0; x < pic.width; ++x) pic.rgb.append(reinterpret_cast<const char*>(px + y * stride + x * channels), 3);
    }
    out = std::move(pic);
  }
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return out;
}

}  // namespace tavix::testing

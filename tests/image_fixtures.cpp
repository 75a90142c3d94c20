#include "tests/image_fixtures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <stdio.h>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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
std::string exifOrientation(int value, bool littleEndian) {
  const auto v = static_cast<char>(value);
  const std::string tiff = littleEndian
      ? std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +     // first IFD at 8, one entry
            std::string("\x12\x01\x03\0\x01\0\0\0", 8) + std::string{v, '\0', '\0', '\0'} +
            std::string("\0\0\0\0", 4)
      : std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +       // the same, big-endian
            std::string("\x01\x12\0\x03\0\0\0\x01", 8) + std::string{'\0', v, '\0', '\0'} +
            std::string("\0\0\0\0", 4);                                       // no next IFD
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

namespace {

// The patterned pictures' colour at (x, y): gradients across and down,
// stripes with hard edges, and shades of alpha off the stripes.
void patternPixel(int x, int y, int width, int height, std::uint8_t* p) {
  const bool stripe = (x / 7 + y / 5) % 2 == 0;
  p[0] = static_cast<std::uint8_t>(static_cast<std::int64_t>(x) * 255 / std::max(1, width - 1));
  p[1] = static_cast<std::uint8_t>(static_cast<std::int64_t>(y) * 255 / std::max(1, height - 1));
  p[2] = stripe ? 230 : 20;
  p[3] = static_cast<std::uint8_t>(stripe ? 255 : (x + y) % 256);
}

void patternRow(int y, int width, int height, std::vector<std::uint8_t>& rgba) {
  rgba.resize(static_cast<std::size_t>(width) * 4);
  for (int x = 0; x < width; ++x) patternPixel(x, y, width, height, &rgba[static_cast<std::size_t>(x) * 4]);
}

}  // namespace

std::string pngByRows(int width, int height, bool interlaced) {
  // gdk-pixbuf writes no interlaced PNG: libpng does, taking each row once
  // for each of its seven passes.
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, [](png_structp w, png_bytep d, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(w))->append(reinterpret_cast<char*>(d), n);
  }, [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::vector<std::uint8_t> row;
  for (int pass = png_set_interlace_handling(png); pass > 0; --pass) {
    for (int y = 0; y < height; ++y) {
      patternRow(y, width, height, row);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string patternedJpeg(int width, int height, JpegKind kind, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = kind == JpegKind::grey ? 1 : kind == JpegKind::cmyk ? 4 : 3;
  cinfo.in_color_space = kind == JpegKind::grey ? JCS_GRAYSCALE : kind == JpegKind::cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (kind == JpegKind::progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> rgba, row(static_cast<std::size_t>(width) * cinfo.input_components);
  for (int y = 0; y < height; ++y) {
    patternRow(y, width, height, rgba);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgba[static_cast<std::size_t>(x) * 4];
      std::uint8_t* q = &row[static_cast<std::size_t>(x) * cinfo.input_components];
      if (kind == JpegKind::grey) {
        q[0] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
      } else if (kind == JpegKind::cmyk) {
        // Stored inverted, as the common editors store CMYK: each colour is
        // the ink's complement scaled by the black's.
        q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = static_cast<std::uint8_t>(255 - y * 96 / std::max(1, height));
      } else {
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

std::string patternedPng(int width, int height, PngKind kind) {
  if (kind == PngKind::interlaced) return pngByRows(width, height, true);
  // Drawn in RGBA, then written in the kind's own format.
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  std::vector<std::uint8_t> row;
  for (int y = 0; y < height; ++y) {
    patternRow(y, width, height, row);
    rgba.insert(rgba.end(), row.begin(), row.end());
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels = rgba;
  std::vector<std::uint8_t> colormap;
  std::vector<std::uint16_t> wide;
  const void* buffer = pixels.data();
  switch (kind) {
    case PngKind::rgb:
    case PngKind::grey:
      image.format = kind == PngKind::rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
      break;
    case PngKind::greyAlpha:
      image.format = PNG_FORMAT_GA;
      break;
    case PngKind::palette: {
      // 64 colours, each with its own alpha.
      image.format = PNG_FORMAT_RGBA_COLORMAP;
      image.colormap_entries = 64;
      for (int i = 0; i < 64; ++i) {
        colormap.insert(colormap.end(), {static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i * 4),
                                         static_cast<std::uint8_t>((i % 8) * 32), static_cast<std::uint8_t>(i < 8 ? i * 32 : 255)});
      }
      pixels.resize(static_cast<std::size_t>(width) * height);
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((rgba[i * 4] / 4 + rgba[i * 4 + 1] / 16) % 64);
      break;
    }
    case PngKind::rgba16:
      image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
      wide.resize(rgba.size());
      for (std::size_t i = 0; i < rgba.size(); ++i) wide[i] = static_cast<std::uint16_t>(rgba[i] * 257);
      buffer = wide.data();
      break;
    default:
      break;
  }
  if (kind == PngKind::rgb || kind == PngKind::grey || kind == PngKind::greyAlpha) {
    // The simplified writer takes the kind's own layout: keep the channels it wants.
    const int channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    pixels.resize(static_cast<std::size_t>(width) * height * channels);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
      const std::uint8_t* p = &rgba[i * 4];
      std::uint8_t* q = &pixels[i * channels];
      if (kind == PngKind::rgb) {
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      } else {
        q[0] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
        if (kind == PngKind::greyAlpha) q[1] = p[3];
      }
    }
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, buffer, 0, colormap.empty() ? nullptr : colormap.data())) {
    throw std::runtime_error("png size");
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, buffer, 0, colormap.empty() ? nullptr : colormap.data())) {
    throw std::runtime_error("png write");
  }
  out.resize(size);
  return out;
}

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

std::string sidewaysJpeg(int width, int height, bool littleEndian) {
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
  return jpeg.substr(0, 2) + exifOrientation(6, littleEndian) + jpeg.substr(2);  // right after the start marker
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

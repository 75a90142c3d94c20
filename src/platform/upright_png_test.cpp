// Uploaded pictures through the real image loaders.

#include "platform/upright_png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/child_peak.h"
#include "tests/image_fixtures.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::pngImage;
using testing::readPicture;
using testing::sidewaysJpeg;

TEST(UprightPng, ScalesDownToTheLongerSideAndNeverUp) {
  struct Case {
    int width, height, outWidth, outHeight;
  };
  const Case cases[] = {
      {6000, 300, 4096, 205},
      {300, 6000, 205, 4096},
      {4096, 10, 4096, 10},
      {40, 30, 40, 30},
  };
  for (const auto& c : cases) {
    const auto png = UprightPng::fromBytes(pngImage(c.width, c.height));
    ASSERT_TRUE(png) << c.width << "x" << c.height;
    const auto pic = readPicture(*png);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->format, "png");
    EXPECT_EQ(pic->width, c.outWidth) << c.width << "x" << c.height;
    EXPECT_EQ(pic->height, c.outHeight) << c.width << "x" << c.height;
  }
}

// A picture's pixels, whatever its format, through the image loaders.
struct Pixels {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> data;  // packed rows
  const std::uint8_t* at(int x, int y) const { return &data[(static_cast<std::size_t>(y) * width + x) * channels]; }
};

Pixels pixelsOf(GdkPixbuf* p) {
  Pixels out{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p), gdk_pixbuf_get_n_channels(p), {}};
  for (int y = 0; y < out.height; ++y) {
    const guchar* row = gdk_pixbuf_get_pixels(p) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(p);
    out.data.insert(out.data.end(), row, row + static_cast<std::size_t>(out.width) * out.channels);
  }
  return out;
}

GdkPixbuf* loaded(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  if (p) g_object_ref(p);
  g_object_unref(loader);
  return p;
}

// A picture as the image loaders scale it while they load it (a JPEG
// decoded at a half, a quarter or an eighth where that is still at least
// the size, then scaled by gdk-pixbuf).
Pixels loadedAtSize(const std::string& bytes, int width, int height) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, width, height);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  Pixels out = pixelsOf(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  return out;
}

// How pictures larger than they are shown were made before: decoded whole,
// then scaled by gdk-pixbuf.
Pixels decodedWholeAndScaled(const std::string& bytes, int width, int height) {
  GdkPixbuf* whole = loaded(bytes);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(whole, width, height, GDK_INTERP_BILINEAR);
  Pixels out = pixelsOf(scaled);
  g_object_unref(scaled);
  g_object_unref(whole);
  return out;
}

Pixels decoded(const std::string& bytes) {
  GdkPixbuf* p = loaded(bytes);
  Pixels out = pixelsOf(p);
  g_object_unref(p);
  return out;
}

// How far two pictures of one size are apart: the most any colour differs
// where both show it (at least a quarter opaque: the scalers round colours
// that show little differently), on average, and the most alpha differs.
struct Difference {
  int colour = 0, alpha = 0;
  double mean = 0;
};

Difference differenceOf(const Pixels& got, const Pixels& want) {
  Difference d;
  long total = 0, count = 0;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      const std::uint8_t* g = got.at(x, y);
      const std::uint8_t* w = want.at(x, y);
      const int ga = got.channels == 4 ? g[3] : 255, wa = want.channels == 4 ? w[3] : 255;
      d.alpha = std::max(d.alpha, std::abs(ga - wa));
      if (ga < 64 || wa < 64) continue;
      for (int c = 0; c < 3; ++c) {
        d.colour = std::max(d.colour, std::abs(g[c] - w[c]));
        total += std::abs(g[c] - w[c]);
        ++count;
      }
    }
  }
  d.mean = count ? static_cast<double>(total) / count : 0;
  return d;
}

// A PNG larger than it is shown is scaled as its rows are read, never held
// whole: the picture must come out as decoding it whole and scaling it did,
// in every way a PNG stores its pixels, transparency weighed as the scaler
// weighs it.
TEST(UprightPng, APngLargerThanShownComesOutAsWhenDecodedWholeAndScaled) {
  using testing::PngKind;
  for (const PngKind kind : {PngKind::rgba, PngKind::rgb, PngKind::grey, PngKind::greyAlpha, PngKind::palette,
                             PngKind::rgba16, PngKind::interlaced}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string png = testing::patternedPng(701, 303, kind);
    const auto out = UprightPng::fromBytes(png, {100});
    ASSERT_TRUE(out);
    const Pixels got = decoded(*out);
    const Pixels want = decodedWholeAndScaled(png, 100, 43);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.channels, want.channels);
    const Difference d = differenceOf(got, want);
    EXPECT_LE(d.colour, 3);
    EXPECT_LE(d.alpha, 3);
  }
}

// A JPEG larger than it is shown is decoded a row at a time, at a smaller
// scale where it is at least twice the size, and scaled on as its rows
// come: it must come out as the image loaders made it when they held it
// whole, however it stores its colours.
TEST(UprightPng, AJpegLargerThanShownComesOutAsWhenDecodedWholeAndScaled) {
  using testing::JpegKind;
  struct Case {
    int side, width, height;  // the longer side shown, and the result
  };
  const Case sizes[] = {{100, 100, 43}, {500, 500, 216}};  // decoded at a quarter, and whole
  for (const JpegKind kind : {JpegKind::colour, JpegKind::grey, JpegKind::cmyk, JpegKind::progressive}) {
    const std::string jpeg = testing::patternedJpeg(701, 303, kind);
    for (const Case& c : sizes) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " at " + std::to_string(c.side));
      const auto out = UprightPng::fromBytes(jpeg, {c.side});
      ASSERT_TRUE(out);
      const Pixels got = decoded(*out);
      const Pixels want = loadedAtSize(jpeg, c.width, c.height);
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      const Difference d = differenceOf(got, want);
      // gdk-pixbuf's scaler and the area average part at hard edges
      // when they scale by less than a half; on the whole they agree.
      EXPECT_LE(d.colour, 16);
      EXPECT_LE(d.mean, 1.5);
    }
  }
}

// A picture larger than it is shown is never held at its own size: a
// child that reads one of 6000 x 4000 pixels from its file, to show it at
// 3100 (where no loader can decode at a half), stays far below what the
// whole picture takes (96 MB in RGBA, 72 MB in RGB), however it is stored.
TEST(UprightPng, ALargePictureIsReadWithoutHoldingItWhole) {
  struct Case {
    const char* what;
    std::function<std::string()> make;
    double limitMiB;  // over what the test held before: about twice what reading it takes
  };
  const Case cases[] = {
      {"PNG", [] { return testing::pngByRows(6000, 4000, false); }, 60},
      {"interlaced PNG", [] { return testing::pngByRows(6000, 4000, true); }, 60},
      {"JPEG", [] { return testing::patternedJpeg(6000, 4000); }, 60},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string file = dir.write("picture", c.make());
    const double before = testing::statusMiB("VmRSS");
    const testing::ChildPeak peak = testing::runInChild([&] { return UprightPng::fromFile(file, {3100}).has_value(); });
    ASSERT_TRUE(peak.ok) << c.what << ": " << peak.error;
    EXPECT_LT(peak.mib - before, testing::peakLimit(c.limitMiB)) << c.what << " was held whole";
  }
}

TEST(UprightPng, TurnsASidewaysPhotoUprightWhetherScaledOrNot) {
  struct Case {
    int width, height, outWidth, outHeight;
    UprightPng::Limits limits;
    bool littleEndian;  // the EXIF block's byte order
  };
  const Case cases[] = {
      {80, 40, 40, 80, {}, false},
      {80, 40, 20, 40, {40, 1'000'000}, false},  // scaled while decoding
      {80, 40, 40, 80, {}, true},
  };
  for (const auto& c : cases) {
    const auto png = UprightPng::fromBytes(sidewaysJpeg(c.width, c.height, c.littleEndian), c.limits);
    ASSERT_TRUE(png);
    const auto pic = readPicture(*png);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->format, "png");
    EXPECT_EQ(pic->width, c.outWidth);
    EXPECT_EQ(pic->height, c.outHeight);
    EXPECT_EQ(pic->strongestAt(pic->width / 2, pic->height / 8), 'r');
    EXPECT_EQ(pic->strongestAt(pic->width / 2, pic->height * 7 / 8), 'b');
  }
}

TEST(UprightPng, RefusesWhatIsNotAPictureOrTooManyPixels) {
  const std::string png = pngImage(300, 200);
  struct Case {
    const char* what;
    std::string bytes;
    UprightPng::Limits limits;
  };
  const Case cases[] = {
      {"text", "not an image at all", {}},
      {"empty", "", {}},
      {"only the signature bytes", png.substr(0, 8), {}},
      {"over the pixel cap", png, {4096, 300 * 200 - 1}},
  };
  for (const auto& c : cases) EXPECT_FALSE(UprightPng::fromBytes(c.bytes, c.limits)) << c.what;
  EXPECT_TRUE(UprightPng::fromBytes(png, {4096, 300 * 200}));
}

// A picture is refused from its header, before any pixel is allocated: a
// PNG of a few dozen bytes claiming 60000 x 60000 pixels would otherwise cost gigabytes.
TEST(UprightPng, HugePicturesAreRefusedFromTheirHeader) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"PNG", testing::pngClaiming(60000, 60000)},
      {"GIF", testing::gifClaiming(65535, 65535)},
      {"BMP", testing::bmpClaiming(30000, 30000)},
  };
  EXPECT_LT(cases[0].bytes.size(), 100u);
  for (const auto& c : cases) {
    EXPECT_FALSE(UprightPng::fromBytes(c.bytes)) << c.what;
    EXPECT_FALSE(UprightPng::toJpeg(c.bytes, {}, 70)) << c.what;
  }
}

TEST(UprightPng, RefusesAPictureCutShort) {
  const std::string png = pngImage(64, 64);
  const std::string jpeg = sidewaysJpeg(64, 64);
  const std::string interlaced = testing::patternedPng(64, 64, testing::PngKind::interlaced);
  const UprightPng::Limits shrunk{32};  // a picture larger than shown is scaled as it is read
  const struct {
    const char* what;
    std::string bytes;
    UprightPng::Limits limits;
  } cases[] = {
      {"PNG cut in half", png.substr(0, png.size() / 2), {}},
      {"PNG without its end", png.substr(0, png.size() - 12), {}},
      {"larger PNG cut in half", png.substr(0, png.size() / 2), shrunk},
      {"larger PNG without its end", png.substr(0, png.size() - 12), shrunk},
      {"larger PNG with a broken row", png.substr(0, png.size() / 2) + std::string(64, 'x') + png.substr(png.size() / 2 + 64), shrunk},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), {}},
      {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), {}},
      {"larger JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), shrunk},
      {"larger JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), shrunk},
      {"larger interlaced PNG cut in half", interlaced.substr(0, interlaced.size() / 2), shrunk},
      {"larger interlaced PNG without its end", interlaced.substr(0, interlaced.size() - 12), shrunk},
  };
  for (const auto& c : cases) EXPECT_FALSE(UprightPng::fromBytes(c.bytes, c.limits)) << c.what;
  EXPECT_TRUE(UprightPng::fromBytes(png));
  EXPECT_TRUE(UprightPng::fromBytes(png, shrunk));
  EXPECT_TRUE(UprightPng::fromBytes(jpeg));
  EXPECT_TRUE(UprightPng::fromBytes(jpeg, shrunk));
  EXPECT_TRUE(UprightPng::fromBytes(interlaced, shrunk));
  EXPECT_TRUE(UprightPng::fromBytes(jpeg + std::string(16, '\0'))) << "bytes after the end are no harm";
}

TEST(UprightPng, ReadsAFileAndRefusesAMissingOne) {
  testing::TempDir dir;
  const auto png = UprightPng::fromFile(dir.write("photo.jpg", sidewaysJpeg(60, 20)));
  ASSERT_TRUE(png);
  EXPECT_EQ(readPicture(*png)->width, 20);
  EXPECT_FALSE(UprightPng::fromFile(dir / "missing.png"));
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  EXPECT_FALSE(UprightPng::fromFile(dir / "fifo.png")) << "a FIFO is no picture and must not block";
}

TEST(UprightPng, ScreenshotsBecomeSmallerJpegs) {
  const auto jpeg = UprightPng::toJpeg(pngImage(2000, 1000), {1000}, 70);
  ASSERT_TRUE(jpeg);
  const auto pic = readPicture(*jpeg);
  EXPECT_EQ(pic->format, "jpeg");
  EXPECT_EQ(pic->width, 1000);
  EXPECT_EQ(pic->height, 500);
  EXPECT_FALSE(UprightPng::toJpeg("no picture", {1000}, 70));
}

}  // namespace
}  // namespace tavix

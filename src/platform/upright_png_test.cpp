// Uploaded pictures through the real image loaders.

#include "platform/upright_png.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(UprightPng, TurnsASidewaysPhotoUprightWhetherScaledOrNot) {
  struct Case {
    int width, height, outWidth, outHeight;
    UprightPng::Limits limits;
  };
  const Case cases[] = {
      {80, 40, 40, 80, {}},
      {80, 40, 20, 40, {40, 1'000'000}},  // scaled while decoding
  };
  for (const auto& c : cases) {
    const auto png = UprightPng::fromBytes(sidewaysJpeg(c.width, c.height), c.limits);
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
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"PNG cut in half", png.substr(0, png.size() / 2)},
      {"PNG without its end", png.substr(0, png.size() - 12)},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2)},
      {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2)},
  };
  for (const auto& c : cases) EXPECT_FALSE(UprightPng::fromBytes(c.bytes)) << c.what;
  EXPECT_TRUE(UprightPng::fromBytes(png));
  EXPECT_TRUE(UprightPng::fromBytes(jpeg));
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

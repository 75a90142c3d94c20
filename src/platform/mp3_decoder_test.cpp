#include "platform/mp3_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/mp3_fixture.h"

namespace tavix {
namespace {

TEST(Mp3Decoder, DecodesTheFileAtItsOwnRateAndChannels) {
  const struct {
    int channels, rate;
    double seconds;
  } cases[] = {{1, 44100, 0.5}, {2, 44100, 1.0}, {1, 22050, 0.7}, {2, 48000, 0.3}};
  for (const auto& c : cases) {
    const auto sound = decodeMp3(testing::mp3Tone(c.seconds, 440, 0.5f, c.channels, c.rate));
    ASSERT_TRUE(sound) << c.channels << " " << c.rate;
    EXPECT_EQ(sound->channels, static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(sound->sampleRate, c.rate);
    // The encoder pads the start and the end by up to two frames.
    const double seconds = static_cast<double>(sound->frames()) / c.rate;
    EXPECT_GE(seconds, c.seconds - 0.01) << c.rate;
    EXPECT_LE(seconds, c.seconds + 0.12) << c.rate;
    float peak = 0;
    for (float s : sound->samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5f, 0.08f);
  }
}

TEST(Mp3Decoder, NoSoundInOtherBytes) {
  const std::string mp3 = testing::mp3Tone(0.3, 440, 0.5f);
  for (const std::string& bytes : {std::string(), std::string("not an mp3 at all"), std::string(4096, '\0'),
                                   std::string("{\"detail\":{\"message\":\"x\"}}")}) {
    EXPECT_FALSE(decodeMp3(bytes)) << bytes.size();
  }
  // A file cut short still gives what it holds.
  const auto half = decodeMp3(std::string_view(mp3).substr(0, mp3.size() / 2));
  ASSERT_TRUE(half);
  EXPECT_GT(half->frames(), 0u);
}

}  // namespace
}  // namespace tavix

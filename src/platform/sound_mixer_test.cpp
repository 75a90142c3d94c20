#include "platform/sound_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix {
namespace {

class SoundMixerTest : public ::testing::Test {
 protected:
  void add(std::size_t stream, std::vector<float> samples) {
    mixer.add(stream, samples.data(), samples.size(), [this](const float* s, std::size_t frames) {
      out.insert(out.end(), s, s + frames);
    });
  }

  SoundMixer mixer{1, 4};  // mono; a stream may lag 4 frames
  std::vector<float> out;
};

TEST_F(SoundMixerTest, OneStreamPassesStraightThrough) {
  mixer.reset(1);
  add(0, {1, 2, 3});
  add(0, {4});
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(SoundMixerTest, TwoStreamsAreSummedOnceBothArrive) {
  mixer.reset(2);
  add(0, {1, 1, 1});
  EXPECT_TRUE(out.empty());
  add(1, {10, 20});
  EXPECT_EQ(out, (std::vector<float>{11, 21}));
  add(1, {30, 40});
  EXPECT_EQ(out, (std::vector<float>{11, 21, 31}));
}

TEST_F(SoundMixerTest, AQuietStreamIsNotWaitedForBeyondTheLag) {
  mixer.reset(2);
  add(0, {1, 1, 1, 1, 1, 1});  // stream 1 sends nothing
  EXPECT_EQ(out, (std::vector<float>{1, 1}));
  add(0, {1, 1});
  EXPECT_EQ(out, (std::vector<float>(4, 1)));
  // What the quiet stream sends later joins at the current point.
  add(1, {5, 5});
  EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1, 6, 6}));
}

TEST_F(SoundMixerTest, ChannelsStayInterleaved) {
  SoundMixer stereo(2, 100);
  stereo.reset(2);
  std::vector<float> got;
  auto take = [&got](const float* s, std::size_t frames) { got.insert(got.end(), s, s + 2 * frames); };
  const float a[] = {1, -1, 2, -2};
  const float b[] = {10, -10};
  stereo.add(0, a, 2, take);
  stereo.add(1, b, 1, take);
  EXPECT_EQ(got, (std::vector<float>{11, -11}));
}

}  // namespace
}  // namespace tavix

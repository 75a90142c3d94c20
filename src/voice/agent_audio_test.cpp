/*
 * Checks the audio conversions and the barge-in numbers against fixed values, then drives a
 * MicUplink through a fixture whose clock, settings and playback state are plain fields. The tests
 * feed it one buffer at a time and read back the frames, the hit count and the interrupts. A frame
 * held by the gate still goes up, as zeros, so speech is told from silence by the first sample and
 * not by whether something was sent.
 */
#include "voice/agent_audio.h"

#include <gtest/gtest.h>

#include "platform/mic_capture.h"

namespace tavix {
namespace {

using AgentAudio::BargeSettings;
using AgentAudio::VoiceBands;

TEST(AgentAudio, MicrophoneBuffersBecomeSixteenKilohertzFramesByPicking) {
  struct Case {
    double rate;
    std::size_t frames;
    std::size_t expected;
    std::vector<std::size_t> picked;  // input positions of the first outputs
  } cases[] = {
      {48000, 2048, 682, {0, 3, 6, 9}},
      {44100, 2048, 743, {0, 2, 5, 8, 11}},  // step 2.75625, accumulated
      {16000, 100, 100, {0, 1, 2}},
      {8000, 100, 100, {0, 1, 2}},  // never a step below 1
      {0, 9, 3, {0, 3, 6}},         // an unknown rate counts as 48 kHz
      {48000, 2, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<float> ramp(c.frames);
    // Half a step above i / 32767, so truncation gives back i in spite of float rounding and an
    // output value is the input position it was picked from. At 44.1 kHz the positions 0, 2.756,
    // 5.513, 8.269 and 11.025 give 0, 2, 5, 8 and 11.
    for (std::size_t i = 0; i < c.frames; ++i) ramp[i] = (static_cast<float>(i) + 0.5f) / 32767.0f;
    const auto out = AgentAudio::toUpstream(ramp, c.rate);
    ASSERT_EQ(out.size(), c.expected);
    for (std::size_t i = 0; i < c.picked.size(); ++i) EXPECT_EQ(out[i], static_cast<std::int16_t>(c.picked[i]));
    if (!out.empty()) {
      EXPECT_LE(static_cast<std::size_t>(out.back()), c.frames - 1);
    }
  }
}

TEST(AgentAudio, SamplesAreClippedAndTruncatedTowardZero) {
  const std::pair<float, std::int16_t> cases[] = {
      {1.0f, 32767}, {1.5f, 32767}, {-1.0f, -32767}, {-4.0f, -32767}, {0.0f, 0}, {0.5f, 16383}, {-0.5f, -16383},
      {0.00002f, 0}, {-0.00002f, 0}, {std::nanf(""), 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(AgentAudio::toInt16(in), out) << in;
}

TEST(AgentAudio, AgentChunksBecomeFloatSamples) {
  // A sample takes two bytes and an odd last byte is dropped, so 4411 bytes give 2205 samples.
  EXPECT_TRUE(AgentAudio::fromPcm16("\x01").empty());
  EXPECT_EQ(AgentAudio::fromPcm16(std::string(4411, '\0')).size(), 2205u);
  // The length is passed because the literal contains zero bytes. Little-endian 0x4000, 0x8000 and
  // 0x7fff are divided by 32768.
  const auto samples = AgentAudio::fromPcm16(std::string("\x00\x40\x00\x80\xff\x7f", 6));
  EXPECT_EQ(samples, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));
  EXPECT_NEAR(AgentAudio::level(samples), std::sqrt((0.25 + 1.0 + 0.99994) / 3.0), 1e-4);
}

// A value of the wrong type falls back to its default, on or 0.18, but a number written as text is
// read: "no" leaves barge-in on, while "0.035" is taken.
TEST(AgentAudio, BargeSettingsAndThreshold) {
  struct Case {
    const char* settings;
    bool enabled;
    double threshold;
  } cases[] = {
      {"{}", true, 0.18},
      {R"({"elevenLabsBargeIn":false,"elevenLabsBargeThreshold":0.4})", false, 0.4},
      {R"({"elevenLabsBargeIn":"no","elevenLabsBargeThreshold":"0.035"})", true, 0.035},
      {R"({"elevenLabsBargeThreshold":"loud"})", true, 0.18},
      {"[]", true, 0.18},
  };
  for (const auto& c : cases) {
    const auto s = AgentAudio::bargeSettings(nlohmann::json::parse(c.settings));
    EXPECT_EQ(s.enabled, c.enabled) << c.settings;
    EXPECT_DOUBLE_EQ(s.threshold, c.threshold) << c.settings;
  }
  // Low settings are raised to 0.28; 0.4 is kept at first and rises to 0.65 when the second
  // argument is 1.0.
  EXPECT_DOUBLE_EQ(AgentAudio::bargeThreshold(0.035, 0), 0.28);
  EXPECT_DOUBLE_EQ(AgentAudio::bargeThreshold(0.18, 0.2), 0.28);
  EXPECT_DOUBLE_EQ(AgentAudio::bargeThreshold(0.4, 0.5), 0.4);
  EXPECT_DOUBLE_EQ(AgentAudio::bargeThreshold(0.4, 1.0), 0.65);
}

TEST(AgentAudio, PlaybackLevelsForTheOrb) {
  // Glow is smoothed, 0.28 of the new value plus 0.72 of the one passed in: 0.266 + 0.072 = 0.338.
  // Size is 0.85 times the level, cut off at 1.0, so a level of 2.0 does not give 1.7.
  const VoiceBands first = AgentAudio::firstChunkBands(0.5, 0.1);
  EXPECT_DOUBLE_EQ(first.glow, 0.95 * 0.28 + 0.1 * 0.72);
  EXPECT_DOUBLE_EQ(first.size, 0.425);
  EXPECT_DOUBLE_EQ(first.shimmer, 0.45 * 0.425);
  EXPECT_DOUBLE_EQ(AgentAudio::firstChunkBands(2.0, 0).size, 1.0);

  const VoiceBands meter{0.9, 0.8, 0.7};
  const VoiceBands playing = AgentAudio::playingBands(0.1, meter, 0.5);
  EXPECT_DOUBLE_EQ(playing.glow, 0.72 * 0.28 + 0.5 * 0.72);  // the meter's glow wins over 0.19
  EXPECT_DOUBLE_EQ(playing.size, 0.85 * 0.9);
  EXPECT_DOUBLE_EQ(playing.shimmer, 0.7);
  EXPECT_DOUBLE_EQ(AgentAudio::playingBands(-1, {}, 0).glow, 0.0);  // a negative level counts as 0
}

// The microphone side with a fake clock and a recorded uplink.
struct Uplink {
  PlaybackState state;
  BargeSettings settings;
  double now = 100.0;
  std::vector<std::vector<std::int16_t>> sent;
  int interrupts = 0;
  // Declared after the fields it works on. The callbacks capture this, so an Uplink must stay
  // where it was built.
  MicUplink mic{state,
                {[this] { return settings; },
                 [this](std::span<const std::int16_t> f) { sent.emplace_back(f.begin(), f.end()); },
                 [this] { ++interrupts; }, [this] { return now; }}};

  Uplink() { state.sessionActive = true; }

  // One 48 kHz buffer of constant level; true when its frame went out with sound.
  bool buffer(float level) {
    std::vector<float> samples(480, level);
    MicBuffer b;
    b.floats = samples;
    b.sampleRate = 48000;
    const auto before = sent.size();
    mic.onBuffer(b);
    return sent.size() > before && sent.back().front() != 0;
  }
};

// Hits 1 to 3 go up as zeros, 4 and 5 as sound. The sixth interrupts, goes up as zeros again and
// puts the count back to 0.
TEST(MicUplink, LoudSpeechOverTheAgentPassesFromTheFourthBufferAndInterruptsAtTheSixth) {
  Uplink u;
  u.state.agentSpeaking = true;
  std::vector<bool> passed;
  for (int i = 0; i < 6; ++i) passed.push_back(u.buffer(0.5f));
  EXPECT_EQ(passed, (std::vector<bool>{false, false, false, true, true, false}));
  EXPECT_EQ(u.interrupts, 1);
  EXPECT_EQ(u.mic.bargeHits(), 0);
  EXPECT_EQ(u.sent.size(), 6u);
}

TEST(MicUplink, ANewReplyStartsTheBargeInCountOver) {
  Uplink u;
  u.state.agentSpeaking = true;
  for (int i = 0; i < 5; ++i) u.buffer(0.5f);
  u.state.bargeReset = true;  // a spoken reply starts
  u.buffer(0.5f);
  EXPECT_EQ(u.mic.bargeHits(), 1);
  EXPECT_EQ(u.interrupts, 0);
}

TEST(MicUplink, AQuietBufferTakesOneHitOff) {
  Uplink u;
  // Buffers waiting to play close the gate without agentSpeaking. The count then runs 1, 2, 3, 2,
  // 3, 4.
  u.state.pendingBuffers = 2;
  for (int i = 0; i < 3; ++i) u.buffer(0.5f);
  u.buffer(0.01f);
  EXPECT_EQ(u.mic.bargeHits(), 2);
  EXPECT_FALSE(u.buffer(0.5f));  // three hits: still gated
  EXPECT_TRUE(u.buffer(0.5f));
  EXPECT_EQ(u.interrupts, 0);
}

TEST(MicUplink, TheGateHoldsWhileTheAgentOrAReplyCanBeHeard) {
  struct Case {
    const char* name;
    std::function<void(Uplink&)> setup;
    float level;
    bool passes;
  } cases[] = {
      {"nobody speaking", [](Uplink&) {}, 0.5f, true},
      {"barge-in off never rises above the gate",
       [](Uplink& u) {
         u.state.agentSpeaking = true;
         u.settings.enabled = false;
       },
       0.9f, false},
      {"a spoken reply playing", [](Uplink& u) { u.state.replyPlaying = true; }, 0.1f, false},
      {"0.3 s after the agent's last buffer", [](Uplink& u) { u.state.lastPlaybackEnd = u.now - 0.3; }, 0.5f, false},
      {"0.4 s after the agent's last buffer", [](Uplink& u) { u.state.lastPlaybackEnd = u.now - 0.4; }, 0.5f, true},
      {"a threshold of 0.4 holds level 0.35",
       [](Uplink& u) {
         u.state.agentSpeaking = true;
         u.settings.threshold = 0.4;
       },
       0.35f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uplink u;
    c.setup(u);
    bool last = false;
    // Five buffers reach past the fourth hit but stop short of an interrupt. The 0.3 s case is
    // silent even so: just after playback, loud hits do not open the gate.
    for (int i = 0; i < 5; ++i) last = u.buffer(c.level);
    EXPECT_EQ(last, c.passes);
    EXPECT_EQ(u.interrupts, 0);
  }
}

TEST(MicUplink, NothingGoesOutWithoutASessionOrFromATinyBuffer) {
  Uplink u;
  u.state.sessionActive = false;
  u.buffer(0.5f);
  EXPECT_TRUE(u.sent.empty());
  u.state.sessionActive = true;
  // Two samples are less than one step of three, and an empty frame is not sent.
  std::vector<float> two(2, 0.5f);
  MicBuffer b;
  b.floats = two;
  b.sampleRate = 48000;
  u.mic.onBuffer(b);
  EXPECT_TRUE(u.sent.empty());
}

TEST(MicUplink, SixteenBitBuffersAreReadAsFloats) {
  Uplink u;
  // 16384 / 32768 = 0.5 converts back to 16383, where a straight copy would show 16384.
  std::vector<std::int16_t> ints(48, 16384);
  MicBuffer b;
  b.ints = ints;
  b.sampleRate = 48000;
  u.mic.onBuffer(b);
  ASSERT_EQ(u.sent.size(), 1u);
  EXPECT_EQ(u.sent[0], std::vector<std::int16_t>(16, 16383));
}

}  // namespace
}  // namespace tavix

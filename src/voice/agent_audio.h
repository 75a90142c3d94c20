#pragma once
// The agent's audio path, the parts that are plain arithmetic and state:
// microphone buffers to 16 kHz 16-bit frames, the echo gate that silences
// the microphone while the agent is audible, the barge-in counter, agent
// audio to float samples, and the playback levels that move the orb.
//
// PlaybackState holds what the main thread, the microphone thread and the
// playback thread share; every field is atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

namespace tavix {

struct MicBuffer;

namespace AgentAudio {

inline constexpr double upstreamRate = 16000.0;
inline constexpr double agentRate = 22050.0;

// The root mean square of the samples; 0 for none.
double level(std::span<const float> samples);

// One microphone buffer as an upstream frame: every step-th sample (step =
// rate / 16000, at least 1; 3 for a rate that is not above 0), no filter,
// each clipped to -32767..32767 and truncated toward zero.
std::vector<std::int16_t> toUpstream(std::span<const float> samples, double sampleRate);
std::int16_t toInt16(float sample);

// Agent audio (16-bit little-endian; an odd last byte is ignored) as samples
// of -1..1; none for fewer than 2 bytes.
std::vector<float> fromPcm16(std::string_view bytes);

struct BargeSettings {
  bool enabled = true;
  double threshold = 0.18;
};
// "elevenLabsBargeIn" (true unless a boolean false) and
// "elevenLabsBargeThreshold" (a number, else 0.18) of a settings record.
BargeSettings bargeSettings(const nlohmann::json& settings);
// The level a buffer must exceed to count as the user talking over the agent.
double bargeThreshold(double setting, double smoothGlow);

struct VoiceBands {
  double size = 0, glow = 0, shimmer = 0;
  bool operator==(const VoiceBands&) const = default;
};
// The orb's levels when a chunk starts playing with nothing queued before it:
// the new smoothed glow is bands.glow.
VoiceBands firstChunkBands(double chunkLevel, double smoothGlow);
// The orb's levels from one buffer of what is playing and the meter's bands.
VoiceBands playingBands(double bufferLevel, const VoiceBands& meter, double smoothGlow);

}  // namespace AgentAudio

// What the audio threads read of the playback (and write: the glow).
struct PlaybackState {
  std::atomic<bool> sessionActive{false};
  std::atomic<bool> agentSpeaking{false};
  std::atomic<int> pendingBuffers{0};
  std::atomic<bool> replyPlaying{false};  // a spoken reply (not the agent's stream)
  std::atomic<bool> bargeReset{false};    // set when a reply starts: the barge-in count starts over
  std::atomic<double> smoothGlow{0.0};
  // Seconds on the caller's clock when the agent's last buffer ended; none yet: very long ago.
  std::atomic<double> lastPlaybackEnd{-1e9};

  // The agent or a spoken reply can be heard now.
  bool audible() const;
  // audible(), or the agent stopped less than 0.35 s before `now`.
  bool echoing(double now) const;
};

// The microphone side, on the microphone's thread: for each buffer the
// barge-in test, the conversion and the echo gate, then the frame goes out.
class MicUplink {
 public:
  struct Hooks {
    std::function<AgentAudio::BargeSettings()> settings;  // read for every buffer
    // Sends one frame; never waits on the main thread.
    std::function<void(std::span<const std::int16_t>)> send;
    // Asks the main thread to silence the agent (posts; never waits).
    std::function<void()> interrupt;
    // Seconds on the clock of PlaybackState::lastPlaybackEnd.
    std::function<double()> now;
  };

  MicUplink(PlaybackState& state, Hooks hooks) : state_(state), hooks_(std::move(hooks)) {}

  // Only the first channel is used; float samples are taken as they are,
  // 16-bit ones divided by 32768.
  void onBuffer(const MicBuffer& buffer);
  // Loud buffers in a row while the agent is audible (each quiet one takes one off).
  int bargeHits() const { return hits_; }

 private:
  PlaybackState& state_;
  Hooks hooks_;
  int hits_ = 0;  // the microphone thread only
  std::vector<float> scratch_;
};

}  // namespace tavix

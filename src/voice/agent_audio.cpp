/*
 * Turns microphone buffers into upstream frames and agent bytes into samples, and works out the
 * levels that move the orb. For a microphone buffer the order matters: the barge-in count is
 * updated first, because the echo gate then reads it to choose between speech and silence.
 * Playback state shared between threads steers both, and taking the reset flag with exchange
 * clears it in the same step.
 */
#include "voice/agent_audio.h"

#include <algorithm>
#include <cmath>

#include "core/number.h"
#include "platform/mic_capture.h"

namespace tavix {
namespace AgentAudio {

// For 0.5 and -0.5 this gives 0.5. The empty case returns early because 0 / 0 would be NaN.
double level(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// NaN is caught first: it fails both comparisons, and converting it to an integer is undefined.
// 0.5 scales to 16383.5 and becomes 16383.
std::int16_t toInt16(float sample) {
  if (std::isnan(sample)) return 0;
  if (sample >= 1.0f) return 32767;
  return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

std::vector<std::int16_t> toUpstream(std::span<const float> samples, double sampleRate) {
  // 48000 Hz gives a step of 3, so 480 samples become 160; 44100 Hz gives 2.75625.
  const double step = sampleRate > 0 ? std::max(sampleRate / upstreamRate, 1.0) : 3.0;
  const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(samples.size()) / step));
  std::vector<std::int16_t> out;
  if (count < 1) return out;
  out.reserve(count);
  double position = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    // Truncating the running position picks samples 0, 2, 5, 8 for a step of 2.75625. The limit
    // guards against rounding in the sum.
    const auto index = std::min(static_cast<std::size_t>(position), samples.size() - 1);
    out.push_back(toInt16(samples[index]));
    position += step;
  }
  return out;
}

std::vector<float> fromPcm16(std::string_view bytes) {
  std::vector<float> out;
  if (bytes.size() < 2) return out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Going through unsigned char stops a byte above 127 from spreading its sign bit. Bytes 00 80
    // give -32768, which scales to -1.0.
    const auto u = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8));
    out.push_back(static_cast<float>(static_cast<std::int16_t>(u)) * (1.0f / 32768.0f));
  }
  return out;
}

BargeSettings bargeSettings(const nlohmann::json& settings) {
  BargeSettings out;
  if (!settings.is_object()) return out;
  if (auto on = settings.find("elevenLabsBargeIn"); on != settings.end() && on->is_boolean()) out.enabled = on->get<bool>();
  if (auto value = settings.find("elevenLabsBargeThreshold"); value != settings.end()) {
    if (auto threshold = number(*value)) out.threshold = *threshold;
  }
  return out;
}

// A louder orb raises the bar: a glow of 0.6 demands 0.39. Settings below 0.28 have no effect.
double bargeThreshold(double setting, double smoothGlow) { return std::max({setting, 0.28, 0.65 * smoothGlow}); }

namespace {
// Moves 28% of the way to the target per call: from 0 towards 1 it gives 0.28, then 0.4816.
double smooth(double target, double smoothGlow) { return std::max(target, 0.0) * 0.28 + smoothGlow * 0.72; }
}  // namespace

VoiceBands firstChunkBands(double chunkLevel, double smoothGlow) {
  VoiceBands out;
  out.glow = smooth(std::min(1.9 * chunkLevel, 1.0), smoothGlow);
  out.size = std::min(0.85 * chunkLevel, 1.0);
  out.shimmer = std::min(0.45 * out.size, 1.0);
  return out;
}

// The meter's bands act as floors, so a quiet buffer can't drop the orb at once.
VoiceBands playingBands(double bufferLevel, const VoiceBands& meter, double smoothGlow) {
  VoiceBands out;
  out.glow = smooth(std::max(std::min(1.9 * bufferLevel, 1.0), 0.9 * meter.glow), smoothGlow);
  out.size = std::max(std::min(0.85 * bufferLevel, 1.0), 0.85 * meter.size);
  out.shimmer = std::max(std::min(0.45 * out.size, 1.0), meter.shimmer);
  return out;
}

}  // namespace AgentAudio

bool PlaybackState::audible() const { return agentSpeaking || pendingBuffers >= 1 || replyPlaying; }

bool PlaybackState::echoing(double now) const { return audible() || now - lastPlaybackEnd < 0.35; }

void MicUplink::onBuffer(const MicBuffer& buffer) {
  if (!state_.sessionActive) return;
  std::span<const float> samples = buffer.floats;
  if (samples.empty() && !buffer.ints.empty()) {
    scratch_.resize(buffer.ints.size());
    for (std::size_t i = 0; i < buffer.ints.size(); ++i) scratch_[i] = static_cast<float>(buffer.ints[i]) / 32768.0f;
    // The view points into scratch_, which must not be resized until this buffer is done.
    samples = scratch_;
  }

  // Barge-in: the user talking over the agent, several loud buffers in a row.
  if (state_.bargeReset.exchange(false)) hits_ = 0;
  const double level = AgentAudio::level(samples);
  const auto settings = hooks_.settings ? hooks_.settings() : AgentAudio::BargeSettings{};
  if (!state_.audible()) {
    hits_ = 0;
  } else if (settings.enabled && level > AgentAudio::bargeThreshold(settings.threshold, state_.smoothGlow)) {
    // Five loud, one quiet and two loud buffers count 5, 4, 6 and interrupt. Starting over means
    // another six are needed.
    if (++hits_ >= 6) {
      hits_ = 0;
      if (hooks_.interrupt) hooks_.interrupt();
    }
  } else {
    hits_ = std::max(hits_ - 1, 0);
  }

  std::vector<std::int16_t> frame = AgentAudio::toUpstream(samples, buffer.sampleRate);
  if (frame.empty()) return;
  // The echo gate: while the agent can be heard the microphone sends
  // silence, unless the user is clearly talking over it.
  const double now = hooks_.now ? hooks_.now() : 0.0;
  // The fourth loud buffer in a row is the first let through. A silenced frame keeps its length.
  if (state_.echoing(now) && hits_ <= 3) std::fill(frame.begin(), frame.end(), std::int16_t{0});
  if (hooks_.send) hooks_.send(frame);
}

}  // namespace tavix

#pragma once
// The voice agent's audio as the service sends it, for tests and benchmarks:
// a sine tone as 16-bit little-endian PCM at 22050 Hz, and the "audio"
// message that carries it.

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"

namespace tavix::testing {

inline std::string pcmTone(double seconds, double amplitude = 0.5, double hz = 330) {
  std::string bytes;
  const auto frames = static_cast<std::size_t>(seconds * 22050);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 22050.0));
    bytes += static_cast<char>(v & 0xFF);
    bytes += static_cast<char>((v >> 8) & 0xFF);
  }
  return bytes;
}

inline std::string agentAudioMessage(const std::string& pcm) {
  return nlohmann::json{{"type", "audio"}, {"audio_event", {{"audio_base_64", Base64::encode(pcm)}}}}.dump();
}

}  // namespace tavix::testing

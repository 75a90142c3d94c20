#pragma once
// Microphone capture: one recording stream from the default input, whose
// buffers are handed to a callback on the capture's own thread.
//
// PulseMicCapture (mic_capture_pulse.h) is the real capture; FakeMicCapture
// (fake_mic_capture.h) serves unit tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tavix {

// One buffer of the first channel, at the input's own rate. Exactly one of
// the two spans holds the samples, as the capture's format asks.
struct MicBuffer {
  std::span<const float> floats;
  std::span<const std::int16_t> ints;
  int sampleRate = 0;

  std::size_t frames() const { return floats.empty() ? ints.size() : floats.size(); }
};

class MicCapture {
 public:
  enum class Format { Float32, Int16 };
  // Runs on the capture's thread; it must not wait on the main thread.
  using Handler = std::function<void(const MicBuffer&)>;

  virtual ~MicCapture() = default;

  // Starts recording; a capture already running is stopped first. Returns
  // why it could not start, as a sentence, or nothing once it records.
  virtual std::optional<std::string> start(Format format, Handler handler) = 0;
  // Stops recording. Once it returns the handler never runs again.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

}  // namespace tavix

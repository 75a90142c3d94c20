#pragma once
// A microphone for unit tests: the test hands it buffers, which reach the
// handler on the calling thread while the capture runs.

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/mic_capture.h"

namespace tavix {

class FakeMicCapture final : public MicCapture {
 public:
  std::optional<std::string> start(Format format, Handler handler) override {
    std::lock_guard lock(mu_);
    ++starts;
    if (failure) return failure;
    format_ = format;
    handler_ = std::move(handler);
    return std::nullopt;
  }
  void stop() override {
    std::lock_guard lock(mu_);
    handler_ = nullptr;
  }
  bool isRunning() const override {
    std::lock_guard lock(mu_);
    return static_cast<bool>(handler_);
  }

  // Delivers one buffer in the format asked for (samples -1..1); false when
  // the capture is not running.
  bool deliver(const std::vector<float>& samples, int sampleRate) {
    std::lock_guard lock(mu_);
    if (!handler_) return false;
    MicBuffer buffer;
    buffer.sampleRate = sampleRate;
    std::vector<std::int16_t> ints;
    if (format_ == Format::Int16) {
      for (float s : samples) ints.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
      buffer.ints = ints;
    } else {
      buffer.floats = samples;
    }
    handler_(buffer);
    return true;
  }

  // When set, start() fails with this sentence.
  std::optional<std::string> failure;
  int starts = 0;

 private:
  mutable std::mutex mu_;
  Format format_ = Format::Float32;
  Handler handler_;
};

}  // namespace tavix

#pragma once
// AudioTap for tests: the test says who plays, feeds sound through
// `deliver`, and sees what was started.

#include <mutex>

#include "platform/audio_tap.h"

namespace tavix {

class FakeAudioTap final : public AudioTap {
 public:
  std::vector<Player> players() const override {
    std::lock_guard lock(mu);
    return playing;
  }

  std::string start(const std::optional<std::vector<std::uint32_t>>& streams, Sink sink) override {
    std::lock_guard lock(mu);
    ++starts;
    started = streams;
    running = failure.empty();
    sink_ = running ? std::move(sink) : Sink{};
    return failure;
  }

  void stop() override {
    std::lock_guard lock(mu);
    running = false;
    sink_ = nullptr;
  }

  bool healthy() const override {
    std::lock_guard lock(mu);
    return running && !broken;
  }
  double sampleRate() const override { return 48000; }
  std::string outputName() const override { return "Fake Output"; }
  void setOnChange(std::function<void()> fn) override { onChange = std::move(fn); }

  // Hands frames to the running sink, as the tap's thread would.
  void deliver(const float* samples, std::size_t frames, std::uint32_t channels) {
    std::lock_guard lock(mu);
    if (sink_) sink_(samples, frames, channels);
  }
  bool isRunning() const {
    std::lock_guard lock(mu);
    return running;
  }
  void setPlaying(std::vector<Player> now) {
    {
      std::lock_guard lock(mu);
      playing = std::move(now);
    }
    if (onChange) onChange();
  }

  mutable std::mutex mu;
  std::vector<Player> playing;
  std::string failure;  // what start answers
  bool broken = false;  // started but a stream broke
  int starts = 0;
  std::optional<std::vector<std::uint32_t>> started;
  bool running = false;
  std::function<void()> onChange;

 private:
  Sink sink_;
};

}  // namespace tavix

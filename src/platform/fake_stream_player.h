#pragma once
// A stream player for unit tests: keeps the queued chunks; the test plays
// them out.

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream_player.h"

namespace tavix {

class FakeStreamPlayer final : public StreamPlayer {
 public:
  std::string open(double sampleRate, Tap tap) override {
    if (!refusal.empty()) return refusal;
    rate = sampleRate;
    tap_ = std::move(tap);
    open_ = true;
    return "";
  }
  void enqueue(std::vector<float> samples, std::function<void()> done) override {
    queued.push_back({std::move(samples), std::move(done)});
  }
  void flush() override {
    ++flushes;
    queued.clear();
  }
  void close() override {
    queued.clear();
    open_ = false;
    tap_ = nullptr;
  }
  bool isOpen() const override { return open_; }

  // Plays the oldest chunk: the tap sees it, then its done runs.
  bool playOne() {
    if (queued.empty()) return false;
    Chunk chunk = std::move(queued.front());
    queued.pop_front();
    if (tap_) tap_(chunk.samples);
    if (chunk.done) chunk.done();
    return true;
  }

  struct Chunk {
    std::vector<float> samples;
    std::function<void()> done;
  };
  std::deque<Chunk> queued;
  std::string refusal;  // what open() answers when not ""
  double rate = 0;
  int flushes = 0;

 private:
  Tap tap_;
  bool open_ = false;
};

}  // namespace tavix

#pragma once
// StreamPlayer on the PulseAudio server (PipeWire's pulse server too): one
// mono float playback stream with a short buffer (about 60 ms), kept open
// between chunks and fed from a queue on the connection's thread. A chunk
// counts as played once the server has played it out, or, with more audio
// queued behind it, once its last sample has been handed over.

#include <memory>
#include <string>

#include "platform/pulse_connection.h"
#include "platform/stream_player.h"

namespace tavix {

class PulseStreamPlayer final : public StreamPlayer {
 public:
  // device: the output's name; "" the default output.
  explicit PulseStreamPlayer(std::shared_ptr<PulseConnection> connection, std::string device = "");
  ~PulseStreamPlayer() override;
  PulseStreamPlayer(const PulseStreamPlayer&) = delete;
  PulseStreamPlayer& operator=(const PulseStreamPlayer&) = delete;

  std::string open(double sampleRate, Tap tap) override;
  void enqueue(std::vector<float> samples, std::function<void()> done) override;
  void flush() override;
  void close() override;
  bool isOpen() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

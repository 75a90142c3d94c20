#pragma once
// AudioPlayer on the PulseAudio server (PipeWire's pulse server too): one
// playback stream per sound, fed from memory on the connection's thread,
// drained at its end. The play position is the server's timing of the
// stream, so it follows what was heard, not what was sent.

#include <memory>
#include <string>

#include "platform/audio_player.h"
#include "platform/pulse_connection.h"

namespace tavix {

class PulseAudioPlayer final : public AudioPlayer {
 public:
  // device: the output's name; "" the default output.
  explicit PulseAudioPlayer(std::shared_ptr<PulseConnection> connection, std::string device = "");
  ~PulseAudioPlayer() override;
  PulseAudioPlayer(const PulseAudioPlayer&) = delete;
  PulseAudioPlayer& operator=(const PulseAudioPlayer&) = delete;

  std::string play(Sound sound, std::function<void()> finished) override;
  void stop() override;
  bool isPlaying() const override;
  double currentTime() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

#pragma once
// AudioTap on the PulseAudio server (PipeWire's pulse server too). All sound
// is the default output's monitor; chosen streams are each recorded from
// their output's monitor as a monitor stream of that one playing stream
// (pa_stream_set_monitor_stream) and summed by a SoundMixer. The playing
// streams ("sink inputs") are kept in a table that the connection's
// subscription keeps up to date; apps are named by AppIdentity. Sound is
// handed on at 48 kHz stereo on the connection's thread.

#include <memory>

#include "platform/audio_tap.h"
#include "platform/pulse_connection.h"

namespace tavix {

class PulseAudioTap final : public AudioTap {
 public:
  explicit PulseAudioTap(std::shared_ptr<PulseConnection> connection);
  ~PulseAudioTap() override;
  PulseAudioTap(const PulseAudioTap&) = delete;
  PulseAudioTap& operator=(const PulseAudioTap&) = delete;

  std::vector<Player> players() const override;
  std::string start(const std::optional<std::vector<std::uint32_t>>& streams, Sink sink) override;
  void stop() override;
  bool healthy() const override;
  double sampleRate() const override;
  std::string outputName() const override;
  void setOnChange(std::function<void()> onChange) override;

  // The size of the pieces the server sends the capture in now, in ms (as
  // the server granted it); 0 while the capture rests or nothing runs.
  int pieceMs() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

#pragma once
// Microphone capture from PulseAudio (PipeWire's pulse server too): a record
// stream on the default input (or a named one) at the input's own rate and
// channel count, of which the first channel is handed on in buffers of
// framesPerBuffer frames, on the stream's own thread. The stream carries this program's application.id, so the
// microphone watch never counts it as another app.

#include <memory>
#include <string>

#include "platform/mic_capture.h"

namespace tavix {

class PulseMicCapture final : public MicCapture {
 public:
  struct Options {
    std::string applicationName;  // this client's application.name
    std::string applicationId;    // this client's and stream's application.id
    std::string source;           // "" for the default input
    int framesPerBuffer = 2048;   // frames in each buffer handed on
  };

  explicit PulseMicCapture(Options options);
  ~PulseMicCapture() override;
  PulseMicCapture(const PulseMicCapture&) = delete;
  PulseMicCapture& operator=(const PulseMicCapture&) = delete;

  // The handler runs with the stream's lock held: it must not call stop().
  std::optional<std::string> start(Format format, Handler handler) override;
  void stop() override;
  bool isRunning() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

#pragma once
// What the two players on the PulseAudio server share: opening a playback
// stream of float samples with a short buffer (about 60 ms), and closing it.
// Both run with the connection's lock held.

#include <pulse/pulseaudio.h>

#include <string>

#include "platform/pulse_connection.h"

namespace tavix::PulsePlayback {

struct Setup {
  const char* name = "";         // the stream's media name
  pa_sample_spec format{};       // float samples, the rate and channels of the sound
  std::string device;            // "" for the default output
  pa_stream_flags_t flags{};     // beside PA_STREAM_ADJUST_LATENCY
  pa_stream_notify_cb_t onState = nullptr;
  pa_stream_request_cb_t onWrite = nullptr;
  void* data = nullptr;          // handed to both callbacks
};

// Waits up to 3 s for the server, then creates and connects the stream; null
// with why not (one sentence) when that fails.
pa_stream* open(const PulseConnection& connection, const Setup& setup, std::string& why);
// Cuts the stream's callbacks, disconnects and releases it; null is fine.
void close(pa_stream* stream);

}  // namespace tavix::PulsePlayback

#include "platform/pulse_playback.h"

#include <chrono>
#include <cstdint>

namespace tavix::PulsePlayback {

namespace {
constexpr auto kConnectWait = std::chrono::seconds(3);
}  // namespace

pa_stream* open(const PulseConnection& connection, const Setup& setup, std::string& why) {
  const auto end = std::chrono::steady_clock::now() + kConnectWait;
  while (!connection.context() && std::chrono::steady_clock::now() < end) connection.waitBriefly();
  pa_context* c = connection.context();
  if (!c) {
    why = "the sound server cannot be reached";
    return nullptr;
  }
  pa_channel_map map;
  pa_channel_map_init_auto(&map, setup.format.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_stream* s = pa_stream_new(c, setup.name, &setup.format, &map);
  if (!s) {
    why = std::string("playback stream not created (") + pa_strerror(pa_context_errno(c)) + ")";
    return nullptr;
  }
  pa_stream_set_state_callback(s, setup.onState, setup.data);
  pa_stream_set_write_callback(s, setup.onWrite, setup.data);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(60 * PA_USEC_PER_MSEC, &setup.format));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | setup.flags);
  if (pa_stream_connect_playback(s, setup.device.empty() ? nullptr : setup.device.c_str(), &attr, flags, nullptr,
                                 nullptr) < 0) {
    why = std::string("playback stream not connected (") + pa_strerror(pa_context_errno(c)) + ")";
    close(s);
    return nullptr;
  }
  return s;
}

void close(pa_stream* stream) {
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace tavix::PulsePlayback

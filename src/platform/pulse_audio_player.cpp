#include "platform/pulse_audio_player.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/main_thread.h"

namespace tavix {
namespace {

constexpr auto kConnectWait = std::chrono::seconds(3);

}  // namespace

struct PulseAudioPlayer::Impl final : PulseConnection::Client {
  std::shared_ptr<PulseConnection> connection;
  std::string device;

  // Under the connection's lock.
  pa_stream* stream = nullptr;
  Sound sound;
  std::size_t written = 0;  // bytes of sound.samples handed to the server
  bool draining = false;
  std::uint64_t generation = 0;  // which play() a posted end belongs to
  std::function<void()> finished;

  // Main thread.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void ready(pa_context*) override {}
  void event(pa_context*, std::uint32_t, std::uint32_t) override {}
  // The server went away mid-sound: the sound is over.
  void lost() override {
    if (stream) end();
  }

  std::size_t total() const { return sound.samples.size() * sizeof(float); }

  void closeLocked() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    sound = {};
    written = 0;
    draining = false;
  }

  // The sound is over (played out, or the output went away): tell the
  // caller on the main thread, unless a stop or a new sound came first.
  void end() {
    closeLocked();
    auto done = std::move(finished);
    finished = nullptr;
    if (!done) return;
    MainThread::post([this, gen = generation, weak = std::weak_ptr<bool>(alive), done = std::move(done)] {
      if (weak.expired()) return;
      {
        PulseConnection::Lock lock(*connection);
        if (gen != generation || stream) return;
      }
      done();
    });
  }

  static void onWrite(pa_stream* s, std::size_t bytes, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (s != self->stream) return;
    const std::size_t left = self->total() - self->written;
    const std::size_t n = std::min(bytes, left);
    if (n > 0) {
      pa_stream_write(s, reinterpret_cast<const char*>(self->sound.samples.data()) + self->written, n, nullptr, 0,
                      PA_SEEK_RELATIVE);
      self->written += n;
    }
    if (self->written == self->total() && !self->draining) {
      self->draining = true;
      Pulse::forget(pa_stream_drain(s, &Impl::onDrained, self));
    }
  }

  static void onDrained(pa_stream* s, int, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (s == self->stream) self->end();
  }

  static void onState(pa_stream* s, void* data) {
    auto* self = static_cast<Impl*>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (s == self->stream && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) self->end();
  }
};

PulseAudioPlayer::PulseAudioPlayer(std::shared_ptr<PulseConnection> connection, std::string device)
    : impl_(std::make_unique<Impl>()) {
  impl_->connection = std::move(connection);
  impl_->device = std::move(device);
  impl_->connection->add(impl_.get());
}

PulseAudioPlayer::~PulseAudioPlayer() {
  stop();
  impl_->connection->remove(impl_.get());
}

std::string PulseAudioPlayer::play(Sound sound, std::function<void()> finished) {
  if (sound.channels == 0 || sound.channels > PA_CHANNELS_MAX || sound.sampleRate < 1 ||
      sound.sampleRate > PA_RATE_MAX || sound.frames() == 0) {
    return "the sound is empty or of an unknown shape";
  }
  sound.samples.resize(sound.frames() * sound.channels);  // whole frames only
  PulseConnection::Lock lock(*impl_->connection);
  impl_->closeLocked();
  ++impl_->generation;
  impl_->finished = nullptr;
  const auto end = std::chrono::steady_clock::now() + kConnectWait;
  while (!impl_->connection->context() && std::chrono::steady_clock::now() < end) impl_->connection->waitBriefly();
  pa_context* c = impl_->connection->context();
  if (!c) return "the sound server cannot be reached";

  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sound.sampleRate),
                            static_cast<std::uint8_t>(sound.channels)};
  pa_channel_map map;
  pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_stream* s = pa_stream_new(c, "Tavix speech", &sampleFormat, &map);
  if (!s) return std::string("playback stream not created (") + pa_strerror(pa_context_errno(c)) + ")";
  impl_->stream = s;
  impl_->sound = std::move(sound);
  impl_->finished = std::move(finished);
  pa_stream_set_state_callback(s, &Impl::onState, impl_.get());
  pa_stream_set_write_callback(s, &Impl::onWrite, impl_.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(60 * PA_USEC_PER_MSEC, &sampleFormat));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(s, impl_->device.empty() ? nullptr : impl_->device.c_str(), &attr, flags, nullptr,
                                 nullptr) < 0) {
    std::string why = std::string("playback stream not connected (") + pa_strerror(pa_context_errno(c)) + ")";
    impl_->finished = nullptr;
    impl_->closeLocked();
    return why;
  }
  return "";
}

void PulseAudioPlayer::stop() {
  PulseConnection::Lock lock(*impl_->connection);
  ++impl_->generation;
  impl_->finished = nullptr;
  impl_->closeLocked();
}

bool PulseAudioPlayer::isPlaying() const {
  PulseConnection::Lock lock(*impl_->connection);
  return impl_->stream != nullptr;
}

double PulseAudioPlayer::currentTime() const {
  PulseConnection::Lock lock(*impl_->connection);
  if (!impl_->stream || pa_stream_get_state(impl_->stream) != PA_STREAM_READY) return 0;
  pa_usec_t usec = 0;
  if (pa_stream_get_time(impl_->stream, &usec) < 0) return 0;
  return static_cast<double>(usec) / PA_USEC_PER_SEC;
}

}  // namespace tavix

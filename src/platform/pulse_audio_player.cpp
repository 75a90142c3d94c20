/*
 * Plays one sound at a time through a PulseAudio stream on a shared connection. play() opens the
 * stream and hands over the samples, onWrite() feeds them as the server asks, and a drain after
 * the last byte leads through onDrained() to end(). A failed stream or lost connection reaches
 * end() too, which closes the stream and posts the caller's callback to the main thread. The
 * connection's lock guards the playback state, and generation ties a posted callback to its play()
 * call.
 */
#include "platform/pulse_audio_player.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>

#include "platform/main_thread.h"
#include "platform/pulse_playback.h"

namespace tavix {

struct PulseAudioPlayer::Impl final : PulseConnection::Client {
  std::shared_ptr<PulseConnection> connection;
  std::string device;

  // Under the connection's lock.
  pa_stream* stream = nullptr;
  // Owns the samples onWrite() reads from, so it must stay in place until the last byte is
  // written.
  Sound sound;
  std::size_t written = 0;  // bytes of sound.samples handed to the server
  // Set once the drain is requested, so further write requests do not ask for another.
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
    PulsePlayback::close(stream);
    stream = nullptr;
    sound = {};
    written = 0;
    draining = false;
  }

  // The sound is over (played out, or the output went away): tell the
  // caller on the main thread, unless a stop or a new sound came first.
  void end() {
    closeLocked();
    // Moved out so that one sound can announce its end only once.
    auto done = std::move(finished);
    finished = nullptr;
    if (!done) return;
    MainThread::post([this, gen = generation, weak = std::weak_ptr<bool>(alive), done = std::move(done)] {
      // Checked before this is touched: the player may have been destroyed while the task was
      // queued, which frees alive along with Impl.
      if (weak.expired()) return;
      {
        PulseConnection::Lock lock(*connection);
        // Say play() made generation 1 and its end was posted with 1. A stop() or new play()
        // before the task runs makes it 2, and the old callback is dropped.
        if (gen != generation || stream) return;
      }
      // Called after the lock's scope has closed, so the caller's code does not run under it.
      done();
    });
  }

  static void onWrite(pa_stream* s, std::size_t bytes, void* data) {
    auto* self = static_cast<Impl*>(data);
    // Callbacks from a stream that is no longer, or not yet, the current one are ignored.
    if (s != self->stream) return;
    const std::size_t left = self->total() - self->written;
    // With 96000 bytes in total and requests of 65536, the first call writes 65536 and the second
    // the remaining 30464, which completes the sound and starts the drain.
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
  // Closes the stream and drops the callback while Impl is still registered; remove() then keeps
  // the connection from calling an object about to be freed.
  stop();
  impl_->connection->remove(impl_.get());
}

// Returns an empty string once the stream is opened, or the reason it was not. A sound refused by
// the checks leaves the current one playing, but a failed open has already stopped it, and neither
// calls finished.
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
  std::string why;
  impl_->stream = PulsePlayback::open(
      *impl_->connection,
      {.name = "Tavix speech",
       .format = {PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sound.sampleRate),
                  static_cast<std::uint8_t>(sound.channels)},
       .device = impl_->device,
       .flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE),
       .onState = &Impl::onState,
       .onWrite = &Impl::onWrite,
       .data = impl_.get()},
      why);
  if (!impl_->stream) return why;
  // Filled in under the same lock that covered the opening, after closeLocked() has reset written
  // to 0.
  impl_->sound = std::move(sound);
  impl_->finished = std::move(finished);
  return "";
}

void PulseAudioPlayer::stop() {
  PulseConnection::Lock lock(*impl_->connection);
  // Invalidates an end already posted to the main thread, which clearing finished alone could not
  // reach.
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
  // The call fails while the server has sent no timing data yet, which reads as 0. Otherwise
  // 1500000 microseconds become 1.5 seconds.
  if (pa_stream_get_time(impl_->stream, &usec) < 0) return 0;
  return static_cast<double>(usec) / PA_USEC_PER_SEC;
}

}  // namespace tavix

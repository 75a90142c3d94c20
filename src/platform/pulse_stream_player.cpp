#include "platform/pulse_stream_player.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <deque>

#include "platform/main_thread.h"
#include "platform/pulse_playback.h"

namespace tavix {

struct PulseStreamPlayer::Impl final : PulseConnection::Client {
  struct Chunk {
    std::vector<float> samples;
    std::size_t written = 0;  // samples handed to the server
    std::function<void()> done;
  };

  std::shared_ptr<PulseConnection> connection;
  std::string device;

  // Under the connection's lock.
  pa_stream* stream = nullptr;
  Tap tap;
  std::deque<Chunk> queue;
  // Ends of chunks handed over with nothing behind them: they run when the
  // server has played its buffer out (the drain), or once more audio follows.
  std::vector<std::function<void()>> unheard;
  pa_operation* draining = nullptr;
  bool wroteWhileDraining = false;  // the drain's answer may not cover the newest audio
  std::uint64_t generation = 0;  // bumped by flush and close: posted ends of dropped chunks are ignored

  // Main thread.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void ready(pa_context*) override {}
  void event(pa_context*, std::uint32_t, std::uint32_t) override {}
  void lost() override { closeLocked(); }

  void dropLocked() {
    ++generation;
    queue.clear();
    unheard.clear();
    wroteWhileDraining = false;
    if (draining) {
      pa_operation_cancel(draining);
      pa_operation_unref(draining);
      draining = nullptr;
    }
  }

  void drainOrFinish() {
    draining = pa_stream_drain(stream, &Impl::onDrained, this);
    if (draining) return;
    for (auto& done : unheard) finished(std::move(done));
    unheard.clear();
  }

  void closeLocked() {
    dropLocked();
    tap = nullptr;
    PulsePlayback::close(stream);
    stream = nullptr;
  }

  void finished(std::function<void()> done) {
    if (!done) return;
    MainThread::post([this, gen = generation, weak = std::weak_ptr<bool>(alive), done = std::move(done)] {
      if (weak.expired()) return;
      {
        PulseConnection::Lock lock(*connection);
        if (gen != generation) return;
      }
      done();
    });
  }

  // Hands up to `bytes` of queued samples to the server.
  void feed(std::size_t bytes) {
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    bool wrote = false;
    while (bytes >= sizeof(float) && !queue.empty()) {
      Chunk& chunk = queue.front();
      const std::size_t n = std::min(bytes / sizeof(float), chunk.samples.size() - chunk.written);
      const float* from = chunk.samples.data() + chunk.written;
      if (n > 0) {
        // What was waiting to be heard now has audio behind it: it has ended
        // as far as anyone listening can tell.
        for (auto& done : unheard) finished(std::move(done));
        unheard.clear();
        pa_stream_write(stream, from, n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        if (draining) wroteWhileDraining = true;
        if (tap) tap(std::span<const float>(from, n));
        wrote = true;
      }
      chunk.written += n;
      bytes -= n * sizeof(float);
      if (chunk.written == chunk.samples.size()) {
        auto done = std::move(chunk.done);
        queue.pop_front();
        if (!queue.empty()) {
          finished(std::move(done));
        } else if (done) {
          unheard.push_back(std::move(done));
        }
      }
    }
    // One drain at a time: the server answers only the latest.
    if (queue.empty() && !unheard.empty() && !draining) drainOrFinish();
    // Playback starts (or goes on after a gap) without waiting for the
    // buffer to fill: chunks arrive in bursts, and a short last one must play.
    if (wrote) Pulse::forget(pa_stream_trigger(stream, nullptr, nullptr));
  }

  static void onDrained(pa_stream* s, int, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (s != self->stream || !self->draining) return;
    pa_operation_unref(self->draining);
    self->draining = nullptr;
    // Audio written after the drain was asked may have reached the server
    // after its buffer ran dry: ask again for what is still unheard.
    if (self->wroteWhileDraining) {
      self->wroteWhileDraining = false;
      if (!self->unheard.empty()) self->drainOrFinish();
      return;
    }
    for (auto& done : self->unheard) self->finished(std::move(done));
    self->unheard.clear();
  }

  static void onWrite(pa_stream* s, std::size_t bytes, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (s == self->stream) self->feed(bytes);
  }

  static void onState(pa_stream* s, void* data) {
    auto* self = static_cast<Impl*>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (s != self->stream) return;
    if (state == PA_STREAM_READY) {
      self->feed(pa_stream_writable_size(s));
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      self->closeLocked();
    }
  }
};

PulseStreamPlayer::PulseStreamPlayer(std::shared_ptr<PulseConnection> connection, std::string device)
    : impl_(std::make_unique<Impl>()) {
  impl_->connection = std::move(connection);
  impl_->device = std::move(device);
  impl_->connection->add(impl_.get());
}

PulseStreamPlayer::~PulseStreamPlayer() {
  close();
  impl_->connection->remove(impl_.get());
}

std::string PulseStreamPlayer::open(double sampleRate, Tap tap) {
  if (sampleRate < 1 || sampleRate > PA_RATE_MAX) return "the sample rate is out of range";
  PulseConnection::Lock lock(*impl_->connection);
  impl_->closeLocked();
  std::string why;
  impl_->stream = PulsePlayback::open(*impl_->connection,
                                      {.name = "Tavix voice agent",
                                       .format = {PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sampleRate), 1},
                                       .device = impl_->device,
                                       .onState = &Impl::onState,
                                       .onWrite = &Impl::onWrite,
                                       .data = impl_.get()},
                                      why);
  if (!impl_->stream) return why;
  impl_->tap = std::move(tap);
  return "";
}

void PulseStreamPlayer::enqueue(std::vector<float> samples, std::function<void()> done) {
  PulseConnection::Lock lock(*impl_->connection);
  if (!impl_->stream || samples.empty()) return;
  impl_->queue.push_back(Impl::Chunk{std::move(samples), 0, std::move(done)});
  impl_->feed(pa_stream_get_state(impl_->stream) == PA_STREAM_READY ? pa_stream_writable_size(impl_->stream) : 0);
}

void PulseStreamPlayer::flush() {
  PulseConnection::Lock lock(*impl_->connection);
  impl_->dropLocked();
  if (impl_->stream && pa_stream_get_state(impl_->stream) == PA_STREAM_READY) {
    Pulse::forget(pa_stream_flush(impl_->stream, nullptr, nullptr));
  }
}

void PulseStreamPlayer::close() {
  PulseConnection::Lock lock(*impl_->connection);
  impl_->closeLocked();
}

bool PulseStreamPlayer::isOpen() const {
  PulseConnection::Lock lock(*impl_->connection);
  return impl_->stream != nullptr;
}

}  // namespace tavix

#include "platform/mic_capture_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace tavix {

struct PulseMicCapture::Impl {
  Options options;
  std::mutex mu;  // start, stop and isRunning
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;

  // The mainloop's thread only.
  Format format = Format::Float32;
  Handler handler;
  pa_sample_spec sampleFormat{};
  std::vector<float> floats;        // the buffer being filled (Float32)
  std::vector<std::int16_t> ints;   // the buffer being filled (Int16)
  std::size_t filled = 0;

  static void signal(void* data) { pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0); }
  static void onContext(pa_context*, void* data) { signal(data); }
  static void onStream(pa_stream*, void* data) { signal(data); }

  static void onRead(pa_stream* s, std::size_t, void* data) {
    auto* self = static_cast<Impl*>(data);
    const void* bytes = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) return;
      if (bytes) self->deliver(bytes, size);  // a hole (no data) is skipped
      pa_stream_drop(s);
    }
  }

  // Collects the first channel into buffers of framesPerBuffer frames and
  // hands each one on when it is full.
  void deliver(const void* bytes, std::size_t size) {
    const std::size_t channels = sampleFormat.channels > 0 ? sampleFormat.channels : 1;
    const std::size_t perBuffer = format == Format::Float32 ? floats.size() : ints.size();
    if (perBuffer == 0 || sampleFormat.rate == 0) return;
    const std::size_t sampleBytes = format == Format::Float32 ? sizeof(float) : sizeof(std::int16_t);
    const std::size_t frames = size / (sampleBytes * channels);
    const auto* in = static_cast<const char*>(bytes);
    for (std::size_t i = 0; i < frames; ++i) {
      const char* sample = in + i * channels * sampleBytes;
      if (format == Format::Float32) {
        std::memcpy(&floats[filled], sample, sizeof(float));
      } else {
        std::memcpy(&ints[filled], sample, sizeof(std::int16_t));
      }
      if (++filled < perBuffer) continue;
      filled = 0;
      MicBuffer buffer;
      buffer.sampleRate = static_cast<int>(sampleFormat.rate);
      if (format == Format::Float32) {
        buffer.floats = floats;
      } else {
        buffer.ints = ints;
      }
      if (handler) handler(buffer);
    }
  }

  // With the mainloop locked: waits for the context, then the stream, to be ready.
  std::optional<std::string> open() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.applicationName.c_str());
    if (!options.applicationId.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_ID, options.applicationId.c_str());
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), options.applicationName.c_str(), props);
    if (!context) {
      pa_proplist_free(props);
      return "The sound server cannot be reached.";
    }
    pa_context_set_state_callback(context, &Impl::onContext, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      pa_proplist_free(props);
      return std::string("The sound server cannot be reached: ") + pa_strerror(pa_context_errno(context));
    }
    for (;;) {
      const auto state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        pa_proplist_free(props);
        return std::string("The sound server cannot be reached: ") + pa_strerror(pa_context_errno(context));
      }
      pa_threaded_mainloop_wait(loop);
    }

    // The rate and channels are the input's own (FIX_RATE, FIX_CHANNELS).
    pa_sample_spec wanted{format == Format::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE, 48000, 1};
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    stream = pa_stream_new_with_proplist(context, "microphone", &wanted, nullptr, props);
    pa_proplist_free(props);
    if (!stream) return std::string("The microphone cannot be opened: ") + pa_strerror(pa_context_errno(context));
    pa_stream_set_state_callback(stream, &Impl::onStream, this);
    pa_stream_set_read_callback(stream, &Impl::onRead, this);
    const auto perBuffer = static_cast<std::size_t>(std::max(options.framesPerBuffer, 1));
    floats.assign(format == Format::Float32 ? perBuffer : 0, 0.0f);
    ints.assign(format == Format::Int16 ? perBuffer : 0, 0);
    filled = 0;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(perBuffer * pa_sample_size(&wanted));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS);
    if (pa_stream_connect_record(stream, options.source.empty() ? nullptr : options.source.c_str(), &attr, flags) < 0)
      return std::string("The microphone cannot be opened: ") + pa_strerror(pa_context_errno(context));
    for (;;) {
      const auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state))
        return std::string("The microphone cannot be opened: ") + pa_strerror(pa_context_errno(context));
      pa_threaded_mainloop_wait(loop);
    }
    sampleFormat = *pa_stream_get_sample_spec(stream);
    return std::nullopt;
  }

  void close() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (stream) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    handler = nullptr;
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

PulseMicCapture::PulseMicCapture(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

PulseMicCapture::~PulseMicCapture() { stop(); }

std::optional<std::string> PulseMicCapture::start(Format format, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->close();
  impl_->loop = pa_threaded_mainloop_new();
  if (!impl_->loop) return "The sound server cannot be reached.";
  pa_threaded_mainloop_set_name(impl_->loop, "tavix-mic");
  impl_->format = format;
  impl_->handler = std::move(handler);
  pa_threaded_mainloop_lock(impl_->loop);
  if (pa_threaded_mainloop_start(impl_->loop) < 0) {
    pa_threaded_mainloop_unlock(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
    impl_->loop = nullptr;
    return "The sound server cannot be reached.";
  }
  auto failure = impl_->open();
  pa_threaded_mainloop_unlock(impl_->loop);
  if (failure) impl_->close();
  return failure;
}

void PulseMicCapture::stop() {
  std::lock_guard lock(impl_->mu);
  impl_->close();
}

bool PulseMicCapture::isRunning() const {
  std::lock_guard lock(impl_->mu);
  return impl_->loop != nullptr;
}

}  // namespace tavix

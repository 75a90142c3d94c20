#include "platform/pulse_audio_tap.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/app_identity.h"
#include "platform/silence_watch.h"
#include "platform/sound_mixer.h"

namespace tavix {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;
// What every capture records.
constexpr pa_sample_spec kSampleFormat{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
constexpr std::size_t kMaxLagFrames = kRate / 20;  // 50 ms

// The bytes of `ms` milliseconds of capture.
std::uint32_t pieceBytes(int ms) {
  return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * PA_USEC_PER_MSEC, &kSampleFormat));
}
constexpr auto kConnectWait = std::chrono::seconds(3);

struct Input {
  AppIdentity::Process process;
  std::uint32_t sink = PA_INVALID_INDEX;
  bool corked = false;  // paused by its app: plays nothing
};

struct Output {
  std::string name;
  std::string description;
  std::uint32_t monitor = PA_INVALID_INDEX;
};

}  // namespace

struct PulseAudioTap::Impl final : PulseConnection::Client {
  std::shared_ptr<PulseConnection> connection;

  // The server's state as last reported (connection thread writes).
  mutable std::mutex mu;
  std::map<std::uint32_t, Input> inputs;
  std::map<std::uint32_t, Output> outputs;
  std::string defaultOutput;
  bool serverKnown = false;  // the server has told its default output since connecting
  std::function<void()> onChange;
  AppIdentity::CachedDesktopLookup desktopIds;

  // What runs: touched under the connection's lock.
  struct Capture {
    Impl* owner = nullptr;
    std::size_t slot = 0;
    pa_stream* stream = nullptr;
  };
  std::vector<std::unique_ptr<Capture>> captures;
  SoundMixer mixer{kChannels, kMaxLagFrames};
  Sink sink;
  bool allSound = false;
  std::string listenedOutput;  // the output name the capture follows
  std::string listenedName;    // its description, for the log
  std::atomic<bool> intact{false};
  // A capture of all sound rests (corked) while no stream plays on its
  // output, and one capture takes its sound in large pieces while it hears
  // only silence: a silent dashboard then wakes for neither.
  bool resting = false;
  SilenceWatch silence;

  void notify() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      fn = onChange;
    }
    if (fn) fn();
  }

  // ---- the server's tables ----

  void ready(pa_context* c) override {
    Pulse::forget(pa_context_get_server_info(c, &Impl::onServer, this));
    Pulse::forget(pa_context_get_sink_info_list(c, &Impl::onOutput, this));
    Pulse::forget(pa_context_get_sink_input_info_list(c, &Impl::onInput, this));
  }

  void lost() override {
    {
      std::lock_guard lock(mu);
      inputs.clear();
      outputs.clear();
      defaultOutput.clear();
      serverKnown = false;
    }
    intact = false;
    notify();
  }

  void event(pa_context* c, std::uint32_t type, std::uint32_t index) override {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
      if (!removed) {
        Pulse::forget(pa_context_get_sink_input_info(c, index, &Impl::onInput, this));
        return;
      }
      {
        std::lock_guard lock(mu);
        inputs.erase(index);
      }
      restUnlessPlayed();
      notify();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (!removed) {
        Pulse::forget(pa_context_get_sink_info_by_index(c, index, &Impl::onOutput, this));
        return;
      }
      {
        std::lock_guard lock(mu);
        outputs.erase(index);
      }
      restUnlessPlayed();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      Pulse::forget(pa_context_get_server_info(c, &Impl::onServer, this));
    }
  }

  static void onInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (eol != 0 || !info) return;
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->mu);
      self->inputs[info->index] = Input{Pulse::processOf(info->proplist), info->sink, info->corked != 0};
    }
    self->restUnlessPlayed();
    self->notify();
  }

  static void onOutput(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol != 0 || !info) return;
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->mu);
      self->outputs[info->index] =
          Output{info->name ? info->name : "", info->description ? info->description : "", info->monitor_source};
    }
    self->restUnlessPlayed();
  }

  static void onServer(pa_context*, const pa_server_info* info, void* data) {
    if (!info) return;
    auto* self = static_cast<Impl*>(data);
    bool changed = false;
    {
      std::lock_guard lock(self->mu);
      const std::string now = info->default_sink_name ? info->default_sink_name : "";
      changed = now != self->defaultOutput;
      self->defaultOutput = now;
      self->serverKnown = true;
    }
    if (changed) self->notify();
  }

  // ---- capturing ----

  static void onState(pa_stream* s, void* data) {
    auto* capture = static_cast<Capture*>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    if (capture->owner->intact.exchange(false)) capture->owner->notify();
  }

  static void onRead(pa_stream* s, std::size_t, void* data) {
    auto* capture = static_cast<Capture*>(data);
    Impl* self = capture->owner;
    const void* bytes = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) return;
      const std::size_t frames = size / (sizeof(float) * kChannels);
      if (bytes && self->sink) {
        self->mixer.add(capture->slot, static_cast<const float*>(bytes), frames,
                        [self](const float* samples, std::size_t n) { self->sink(samples, n, kChannels); });
      }
      // A hole in the stream (no bytes) is silence too. Several captures
      // keep small pieces: the mixer waits for the slowest.
      if (self->captures.size() == 1 &&
          self->silence.heard(static_cast<const float*>(bytes), bytes ? frames * kChannels : 0,
                              static_cast<double>(frames) / kRate)) {
        self->pace();
      }
      pa_stream_drop(s);
    }
  }

  // Asks every capture for pieces of the size the silence watch wants.
  void pace() {
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = pieceBytes(silence.pieceMs());
    for (const auto& capture : captures) Pulse::forget(pa_stream_set_buffer_attr(capture->stream, &attr, nullptr, nullptr));
  }

  // All sound rests while no stream plays on the output it follows and
  // wakes as soon as one does, with small pieces again. Runs on the
  // connection's thread or under its lock.
  void restUnlessPlayed() {
    if (!allSound || captures.size() != 1 || !intact) return;
    bool played = true;  // until the tables say otherwise
    {
      std::lock_guard lock(mu);
      for (const auto& [index, out] : outputs) {
        if (out.name != listenedOutput) continue;
        played = std::any_of(inputs.begin(), inputs.end(),
                             [index = index](const auto& in) { return in.second.sink == index && !in.second.corked; });
      }
    }
    if (played != resting) return;
    resting = !played;
    if (played && silence.quiet()) {
      silence.reset();
      pace();
    }
    Pulse::forget(pa_stream_cork(captures.front()->stream, resting ? 1 : 0, nullptr, nullptr));
  }

  void stopLocked() {
    for (auto& capture : captures) {
      pa_stream_set_state_callback(capture->stream, nullptr, nullptr);
      pa_stream_set_read_callback(capture->stream, nullptr, nullptr);
      pa_stream_disconnect(capture->stream);
      pa_stream_unref(capture->stream);
    }
    captures.clear();
    intact = false;
    sink = nullptr;
    resting = false;
    silence.reset();
  }

  // One recording stream on `device`, or on the monitor of one playing
  // stream when `input` is set.
  std::string open(pa_context* c, const std::string& device, std::optional<std::uint32_t> input) {
    pa_stream* s = pa_stream_new(c, "Tavix orb", &kSampleFormat, nullptr);
    if (!s) return std::string("capture stream not created (") + pa_strerror(pa_context_errno(c)) + ")";
    auto capture = std::make_unique<Capture>(Capture{this, captures.size(), s});
    pa_stream_set_state_callback(s, &Impl::onState, capture.get());
    pa_stream_set_read_callback(s, &Impl::onRead, capture.get());
    captures.push_back(std::move(capture));
    if (input) pa_stream_set_monitor_stream(s, *input);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = pieceBytes(SilenceWatch::smallPieceMs);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND |
                                                      (input ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(s, device.c_str(), &attr, flags) < 0) {
      return std::string("capture stream not connected (") + pa_strerror(pa_context_errno(c)) + ")";
    }
    return "";
  }

  // Waits under the connection's lock, letting the server's answers in,
  // until `answer` has one: "" when what it waits for holds, else why not.
  std::string waitFor(const std::function<std::optional<std::string>()>& answer) {
    const auto end = std::chrono::steady_clock::now() + kConnectWait;
    while (true) {
      if (auto said = answer()) return *said;
      if (std::chrono::steady_clock::now() > end) return "no answer from the sound server";
      connection->waitBriefly();
      if (!connection->context()) return "the sound server went away";
    }
  }

  // Waits until the server has told its default output.
  std::string waitForServer() {
    return waitFor([this]() -> std::optional<std::string> {
      std::lock_guard lock(mu);
      return serverKnown ? std::optional<std::string>("") : std::nullopt;
    });
  }

  // Waits until every capture stream records, or one fails.
  std::string waitReady(pa_context* c) {
    return waitFor([this, c]() -> std::optional<std::string> {
      bool all = true;
      for (const auto& capture : captures) {
        const pa_stream_state_t state = pa_stream_get_state(capture->stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
          return std::string("capture stream failed (") + pa_strerror(pa_context_errno(c)) + ")";
        }
        all = all && state == PA_STREAM_READY;
      }
      return all ? std::optional<std::string>("") : std::nullopt;
    });
  }

  std::string start(const std::optional<std::vector<std::uint32_t>>& streams, Sink to) {
    PulseConnection::Lock lock(*connection);
    stopLocked();
    pa_context* c = connection->context();
    if (!c) return "the sound server cannot be reached";
    // All sound follows the default output, which the server tells a moment
    // after connecting: a capture started before that would follow none.
    if (!streams) {
      if (auto why = waitForServer(); !why.empty()) return why;
      c = connection->context();
    }

    struct Target {
      std::string device;
      std::optional<std::uint32_t> input;
    };
    std::vector<Target> targets;
    {
      std::lock_guard guard(mu);
      allSound = !streams;
      if (allSound) {
        listenedOutput = defaultOutput;
        targets.push_back({"@DEFAULT_MONITOR@", std::nullopt});
      } else {
        listenedOutput.clear();
        for (std::uint32_t id : *streams) {
          const auto in = inputs.find(id);
          const auto out = in == inputs.end() ? outputs.end() : outputs.find(in->second.sink);
          if (out == outputs.end()) return "the chosen app's sound stream is gone";
          targets.push_back({std::to_string(out->second.monitor), id});
          if (listenedOutput.empty()) listenedOutput = out->second.name;
        }
      }
      listenedName = listenedOutput;
      for (const auto& [index, out] : outputs) {
        if (out.name == listenedOutput && !out.description.empty()) listenedName = out.description;
      }
    }
    if (targets.empty()) return "no sound stream chosen";

    mixer.reset(targets.size());
    std::string failure;
    for (const Target& t : targets) {
      failure = open(c, t.device, t.input);
      if (!failure.empty()) break;
    }
    if (failure.empty()) failure = waitReady(c);
    if (!failure.empty()) {
      stopLocked();
      return failure;
    }
    sink = std::move(to);
    intact = true;
    restUnlessPlayed();
    return "";
  }
};

PulseAudioTap::PulseAudioTap(std::shared_ptr<PulseConnection> connection) : impl_(std::make_unique<Impl>()) {
  impl_->connection = std::move(connection);
  impl_->connection->add(impl_.get());
}

PulseAudioTap::~PulseAudioTap() {
  stop();
  impl_->connection->remove(impl_.get());
}

std::vector<AudioTap::Player> PulseAudioTap::players() const {
  std::vector<std::pair<std::uint32_t, AppIdentity::Process>> playing;
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& [index, input] : impl_->inputs) playing.emplace_back(index, input.process);
  }
  std::vector<Player> out;
  for (const auto& [index, process] : playing) {
    out.push_back({index, AppIdentity::of(process, std::cref(impl_->desktopIds))});
  }
  return out;
}

std::string PulseAudioTap::start(const std::optional<std::vector<std::uint32_t>>& streams, Sink sink) {
  return impl_->start(streams, std::move(sink));
}

void PulseAudioTap::stop() {
  PulseConnection::Lock lock(*impl_->connection);
  impl_->stopLocked();
}

bool PulseAudioTap::healthy() const {
  if (!impl_->intact) return false;
  std::lock_guard lock(impl_->mu);
  // All sound follows the default output: a new default needs a new start.
  return !impl_->allSound || impl_->listenedOutput == impl_->defaultOutput;
}

double PulseAudioTap::sampleRate() const { return kRate; }

std::string PulseAudioTap::outputName() const {
  std::lock_guard lock(impl_->mu);
  return impl_->listenedName;
}

int PulseAudioTap::pieceMs() const {
  PulseConnection::Lock lock(*impl_->connection);
  if (impl_->captures.empty() || impl_->resting) return 0;
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(impl_->captures.front()->stream);
  const pa_sample_spec* format = pa_stream_get_sample_spec(impl_->captures.front()->stream);
  if (!attr || !format) return 0;
  return static_cast<int>(pa_bytes_to_usec(attr->fragsize, format) / PA_USEC_PER_MSEC);
}

void PulseAudioTap::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(impl_->mu);
  impl_->onChange = std::move(onChange);
}

}  // namespace tavix

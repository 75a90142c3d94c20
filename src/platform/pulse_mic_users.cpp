#include "platform/pulse_mic_users.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/app_identity.h"
#include "platform/main_thread.h"

namespace tavix {
namespace {

struct Stream {
  std::uint32_t source = PA_INVALID_INDEX;
  bool corked = false;
  bool own = false;  // opened by this process
  AppIdentity::Process process;

  bool operator==(const Stream&) const = default;
};

}  // namespace

// The callbacks run on the connection's thread with its lock held.
struct PulseMicUsers::Impl final : PulseConnection::Client {
  std::shared_ptr<PulseConnection> connection;
  const std::string ownPid = std::to_string(::getpid());

  // The server's state as last reported.
  mutable std::mutex mu;
  std::map<std::uint32_t, Stream> streams;  // recording streams by index
  std::map<std::uint32_t, bool> sources;    // index -> is the monitor of an output

  AppIdentity::CachedDesktopLookup desktopIds;

  // The watcher's function; read and set on the main thread only.
  const std::shared_ptr<std::function<void()>> changed = std::make_shared<std::function<void()>>();

  // Tells the watcher, on the main thread, that the table changed.
  void tell() const {
    MainThread::post([weak = std::weak_ptr<std::function<void()>>(changed)] {
      const auto fn = weak.lock();
      if (fn && *fn) (*fn)();
    });
  }

  void ready(pa_context* c) override {
    // Sources first, so each stream's source is known when it arrives.
    Pulse::forget(pa_context_get_source_info_list(c, &Impl::onSource, this));
    Pulse::forget(pa_context_get_source_output_info_list(c, &Impl::onStream, this));
  }

  void lost() override {
    bool had = false;
    {
      std::lock_guard lock(mu);
      had = !streams.empty() || !sources.empty();
      streams.clear();
      sources.clear();
    }
    if (had) tell();
  }

  void event(pa_context* c, std::uint32_t type, std::uint32_t index) override {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      if (removed) {
        std::unique_lock lock(mu);
        if (sources.erase(index) == 0) return;
        lock.unlock();
        tell();
      } else {
        Pulse::forget(pa_context_get_source_info_by_index(c, index, &Impl::onSource, this));
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
      if (removed) {
        std::unique_lock lock(mu);
        const auto it = streams.find(index);
        if (it == streams.end()) return;
        const bool own = it->second.own;
        streams.erase(it);
        lock.unlock();
        if (!own) tell();
      } else {
        Pulse::forget(pa_context_get_source_output_info(c, index, &Impl::onStream, this));
      }
    }
  }

  static void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol != 0 || !info) return;
    auto* self = static_cast<Impl*>(data);
    const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    {
      std::lock_guard lock(self->mu);
      const auto [it, added] = self->sources.try_emplace(info->index, monitor);
      if (!added && it->second == monitor) return;
      it->second = monitor;
    }
    self->tell();
  }

  static void onStream(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    if (eol != 0 || !info) return;
    auto* self = static_cast<Impl*>(data);
    Stream s;
    s.source = info->source;
    s.corked = info->corked != 0;
    s.own = Pulse::prop(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) == self->ownPid;
    s.process = Pulse::processOf(info->proplist);
    {
      std::lock_guard lock(self->mu);
      const auto [it, added] = self->streams.try_emplace(info->index, s);
      if (!added && it->second == s) return;
      // This process's own streams never count: a change among them alone
      // is not told.
      const bool matters = !s.own || !it->second.own;
      it->second = std::move(s);
      if (!matters) return;
    }
    self->tell();
  }
};

PulseMicUsers::PulseMicUsers(Options options)
    : PulseMicUsers(std::make_shared<PulseConnection>(std::move(options))) {}

PulseMicUsers::PulseMicUsers(std::shared_ptr<PulseConnection> connection) : impl_(std::make_unique<Impl>()) {
  impl_->connection = std::move(connection);
  impl_->connection->add(impl_.get());
}

PulseMicUsers::~PulseMicUsers() { impl_->connection->remove(impl_.get()); }

void PulseMicUsers::onChange(std::function<void()> changed) { *impl_->changed = std::move(changed); }

std::set<std::string> PulseMicUsers::current() const {
  std::vector<AppIdentity::Process> recording;
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& [index, s] : impl_->streams) {
      if (s.own || s.corked) continue;
      const auto source = impl_->sources.find(s.source);
      if (source == impl_->sources.end() || source->second) continue;  // unknown, or a monitor
      recording.push_back(s.process);
    }
  }
  std::set<std::string> ids;
  for (const auto& process : recording) {
    std::string id = AppIdentity::of(process, std::cref(impl_->desktopIds));
    if (!id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

}  // namespace tavix

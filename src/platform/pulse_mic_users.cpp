#include "platform/pulse_mic_users.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/app_identity.h"

namespace tavix {
namespace {

struct Stream {
  std::uint32_t source = PA_INVALID_INDEX;
  bool corked = false;
  bool own = false;  // opened by this process
  AppIdentity::Process process;
};

std::string prop(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

}  // namespace

// Everything but current() runs on the mainloop's thread, with its lock held.
struct PulseMicUsers::Impl {
  Options options;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;
  const std::string ownPid = std::to_string(::getpid());

  // The server's state as last reported.
  mutable std::mutex mu;
  std::map<std::uint32_t, Stream> streams;  // recording streams by index
  std::map<std::uint32_t, bool> sources;    // index -> is the monitor of an output

  // Executable -> desktop-file id, looked up once per executable.
  mutable std::mutex lookupMu;
  mutable std::map<std::string, std::optional<std::string>> desktopIds;

  void connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.applicationName.c_str());
    if (!options.applicationId.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_ID, options.applicationId.c_str());
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), options.applicationName.c_str(), props);
    pa_proplist_free(props);
    if (!context) return;
    pa_context_set_state_callback(context, &Impl::onState, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) scheduleRetry();
  }

  void dropContext() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  void scheduleRetry() {
    {
      std::lock_guard lock(mu);
      streams.clear();
      sources.clear();
    }
    if (retry) return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(options.retrySeconds * PA_USEC_PER_SEC));
    retry = pa_threaded_mainloop_get_api(loop)->time_new(pa_threaded_mainloop_get_api(loop), &when, &Impl::onRetry,
                                                          this);
  }

  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
    auto* self = static_cast<Impl*>(data);
    api->time_free(event);
    self->retry = nullptr;
    self->dropContext();
    self->connect();
  }

  static void onState(pa_context* c, void* data) {
    auto* self = static_cast<Impl*>(data);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(c, &Impl::onEvent, self);
        unref(pa_context_subscribe(
            c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
            nullptr, nullptr));
        // Sources first, so each stream's source is known when it arrives.
        unref(pa_context_get_source_info_list(c, &Impl::onSource, self));
        unref(pa_context_get_source_output_info_list(c, &Impl::onStream, self));
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->scheduleRetry();
        break;
      default:
        break;
    }
  }

  static void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  static void onEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<Impl*>(data);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      if (removed) {
        std::lock_guard lock(self->mu);
        self->sources.erase(index);
      } else {
        unref(pa_context_get_source_info_by_index(c, index, &Impl::onSource, self));
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
      if (removed) {
        std::lock_guard lock(self->mu);
        self->streams.erase(index);
      } else {
        unref(pa_context_get_source_output_info(c, index, &Impl::onStream, self));
      }
    }
  }

  static void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol != 0 || !info) return;
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    self->sources[info->index] = info->monitor_of_sink != PA_INVALID_INDEX;
  }

  static void onStream(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    if (eol != 0 || !info) return;
    auto* self = static_cast<Impl*>(data);
    Stream s;
    s.source = info->source;
    s.corked = info->corked != 0;
    s.own = prop(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) == self->ownPid;
    s.process.flatpakId = prop(info->proplist, "pipewire.access.portal.app_id");
    s.process.applicationId = prop(info->proplist, PA_PROP_APPLICATION_ID);
    s.process.executable = prop(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    std::lock_guard lock(self->mu);
    self->streams[info->index] = std::move(s);
  }

  std::optional<std::string> desktopIdOf(const std::string& executable) const {
    std::lock_guard lock(lookupMu);
    auto it = desktopIds.find(executable);
    if (it == desktopIds.end()) it = desktopIds.emplace(executable, AppIdentity::desktopIdOf(executable)).first;
    return it->second;
  }
};

PulseMicUsers::PulseMicUsers(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->loop = pa_threaded_mainloop_new();
  if (!impl_->loop) return;
  pa_threaded_mainloop_set_name(impl_->loop, "tavix.pulse.mic");
  pa_threaded_mainloop_lock(impl_->loop);
  impl_->connect();
  pa_threaded_mainloop_unlock(impl_->loop);
  if (pa_threaded_mainloop_start(impl_->loop) < 0) {
    pa_threaded_mainloop_lock(impl_->loop);
    impl_->dropContext();
    pa_threaded_mainloop_unlock(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
    impl_->loop = nullptr;
  }
}

PulseMicUsers::~PulseMicUsers() {
  if (!impl_->loop) return;
  pa_threaded_mainloop_lock(impl_->loop);
  if (impl_->retry) {
    pa_threaded_mainloop_get_api(impl_->loop)->time_free(impl_->retry);
    impl_->retry = nullptr;
  }
  impl_->dropContext();
  pa_threaded_mainloop_unlock(impl_->loop);
  pa_threaded_mainloop_stop(impl_->loop);
  pa_threaded_mainloop_free(impl_->loop);
}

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
  const auto lookup = [this](const std::string& exe) { return impl_->desktopIdOf(exe); };
  for (const auto& process : recording) {
    std::string id = AppIdentity::of(process, lookup);
    if (!id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

}  // namespace tavix

#include "platform/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavix {

struct PulseConnection::Impl {
  Options options;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool ready = false;
  pa_time_event* retry = nullptr;
  std::vector<Client*> clients;

  void connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.applicationName.c_str());
    if (!options.applicationId.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_ID, options.applicationId.c_str());
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), options.applicationName.c_str(), props);
    pa_proplist_free(props);
    if (!context) return;
    pa_context_set_state_callback(context, &Impl::onState, this);
    if (pa_context_connect(context, options.server.empty() ? nullptr : options.server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) connectionLost();
  }

  void dropContext() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    ready = false;
  }

  void connectionLost() {
    ready = false;
    for (Client* c : clients) c->lost();
    if (retry) return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(options.retrySeconds * PA_USEC_PER_SEC));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    retry = api->time_new(api, &when, &Impl::onRetry, this);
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
        self->ready = true;
        pa_context_set_subscribe_callback(c, &Impl::onEvent, self);
        Pulse::forget(pa_context_subscribe(
            c,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        for (Client* client : self->clients) client->ready(c);
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->connectionLost();
        break;
      default:
        break;
    }
  }

  static void onEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<Impl*>(data);
    for (Client* client : self->clients) client->event(c, type, index);
  }
};

PulseConnection::PulseConnection(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->loop = pa_threaded_mainloop_new();
  if (!impl_->loop) return;
  pa_threaded_mainloop_set_name(impl_->loop, "tavix.pulse");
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

PulseConnection::~PulseConnection() {
  if (!impl_->loop) return;
  pa_threaded_mainloop_lock(impl_->loop);
  if (impl_->retry) {
    pa_threaded_mainloop_get_api(impl_->loop)->time_free(impl_->retry);
    impl_->retry = nullptr;
  }
  impl_->clients.clear();
  impl_->dropContext();
  pa_threaded_mainloop_unlock(impl_->loop);
  pa_threaded_mainloop_stop(impl_->loop);
  pa_threaded_mainloop_free(impl_->loop);
}

void PulseConnection::add(Client* client) {
  Lock lock(*this);
  impl_->clients.push_back(client);
  if (impl_->ready) client->ready(impl_->context);
}

void PulseConnection::remove(Client* client) {
  Lock lock(*this);
  std::erase(impl_->clients, client);
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : impl_(connection.impl_.get()) {
  if (impl_->loop) pa_threaded_mainloop_lock(impl_->loop);
}

PulseConnection::Lock::~Lock() {
  if (impl_->loop) pa_threaded_mainloop_unlock(impl_->loop);
}

pa_context* PulseConnection::context() const { return impl_->ready ? impl_->context : nullptr; }

void PulseConnection::waitBriefly() const {
  if (!impl_->loop) return;
  pa_threaded_mainloop_unlock(impl_->loop);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pa_threaded_mainloop_lock(impl_->loop);
}

namespace Pulse {

std::string prop(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

AppIdentity::Process processOf(const pa_proplist* list) {
  AppIdentity::Process p;
  p.flatpakId = prop(list, "pipewire.access.portal.app_id");
  p.applicationId = prop(list, PA_PROP_APPLICATION_ID);
  p.executable = prop(list, PA_PROP_APPLICATION_PROCESS_BINARY);
  return p;
}

void forget(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

}  // namespace Pulse

}  // namespace tavix

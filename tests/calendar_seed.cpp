#include "tests/calendar_seed.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <ctime>

namespace tavix::testing {

namespace {
void drop(GError* error) {
  if (error) {
    g_printerr("calendar seed: %s\n", error->message);
    g_error_free(error);
  }
}
}  // namespace

std::string icalTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

std::string crowdEvent(int n, std::chrono::system_clock::time_point start) {
  const std::string at = icalTime(start);
  return "BEGIN:VEVENT\r\nUID:crowd-" + std::to_string(n) + "\r\nDTSTAMP:" + at + "\r\nDTSTART:" + at +
         "\r\nDTEND:" + icalTime(start + std::chrono::minutes(30)) + "\r\nSUMMARY:Shift " + std::to_string(n) +
         " at the harbour office\r\nLOCATION:Quay " + std::to_string(n % 40) +
         "\r\nDESCRIPTION:Bring the manifest for berth " + std::to_string(n % 12) + ".\r\nEND:VEVENT\r\n";
}

struct CalendarSeed::Impl {
  ESourceRegistry* registry = nullptr;
  ESource* source = nullptr;
  ECalClient* client = nullptr;
  std::string id;
};

CalendarSeed::CalendarSeed(const std::string& name, const std::string& color) : impl_(std::make_unique<Impl>()) {
  GError* error = nullptr;
  impl_->registry = e_source_registry_new_sync(nullptr, &error);
  drop(error);
  if (!impl_->registry) return;
  error = nullptr;
  impl_->source = e_source_new(nullptr, nullptr, &error);
  drop(error);
  e_source_set_parent(impl_->source, "local-stub");
  e_source_set_display_name(impl_->source, name.c_str());
  auto* cal = e_source_get_extension(impl_->source, E_SOURCE_EXTENSION_CALENDAR);
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(cal), "local");
  e_source_selectable_set_color(E_SOURCE_SELECTABLE(cal), color.c_str());
  error = nullptr;
  if (!e_source_registry_commit_source_sync(impl_->registry, impl_->source, nullptr, &error)) {
    drop(error);
    return;
  }
  impl_->id = e_source_get_uid(impl_->source);
  // The calendar factory hears of a new source a moment after the registry
  // took it, and only the registry's own copy of it can be removed later:
  // wait for that copy, and retry the connection until the factory knows it.
  for (int attempt = 0; attempt < 100 && !impl_->client; ++attempt) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (ESource* known = e_source_registry_ref_source(impl_->registry, impl_->id.c_str())) {
      g_object_unref(impl_->source);
      impl_->source = known;
      error = nullptr;
      impl_->client =
          E_CAL_CLIENT(e_cal_client_connect_sync(impl_->source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 1, nullptr, &error));
      if (error && attempt == 99) drop(error);
      if (error && attempt < 99) g_error_free(error);
    }
    if (!impl_->client) g_usleep(100 * 1000);
  }
}

CalendarSeed::~CalendarSeed() {
  if (impl_->client) g_object_unref(impl_->client);
  if (impl_->source) {
    GError* error = nullptr;
    if (!impl_->id.empty()) e_source_remove_sync(impl_->source, nullptr, &error);
    drop(error);
    g_object_unref(impl_->source);
  }
  if (impl_->registry) g_object_unref(impl_->registry);
}

bool CalendarSeed::ok() const { return impl_->client != nullptr; }
const std::string& CalendarSeed::id() const { return impl_->id; }

bool CalendarSeed::add(const std::string& vevent) {
  if (!impl_->client) return false;
  ICalComponent* event = i_cal_component_new_from_string(vevent.c_str());
  if (!event) return false;
  GError* error = nullptr;
  gchar* uid = nullptr;
  const bool ok = e_cal_client_create_object_sync(impl_->client, event, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr,
                                                  &error);
  drop(error);
  g_free(uid);
  g_object_unref(event);
  return ok;
}

bool CalendarSeed::add(const std::vector<std::string>& vevents) {
  if (!impl_->client) return false;
  constexpr std::size_t kBatch = 2000;
  for (std::size_t at = 0; at < vevents.size(); at += kBatch) {
    GSList* events = nullptr;
    bool parsed = true;
    for (std::size_t i = std::min(vevents.size(), at + kBatch); parsed && i-- > at;) {
      ICalComponent* event = i_cal_component_new_from_string(vevents[i].c_str());
      parsed = event != nullptr;
      if (event) events = g_slist_prepend(events, event);
    }
    GError* error = nullptr;
    GSList* uids = nullptr;
    const bool ok = parsed && e_cal_client_create_objects_sync(impl_->client, events, E_CAL_OPERATION_FLAG_NONE,
                                                               &uids, nullptr, &error);
    drop(error);
    g_slist_free_full(uids, g_free);
    g_slist_free_full(events, g_object_unref);
    if (!ok) return false;
  }
  return true;
}

// Calls act(source) for every web calendar.
template <typename Act>
void eachSubscription(Act act) {
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  drop(error);
  if (!registry) return;
  GList* sources = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* l = sources; l; l = l->next) {
    auto* cal = e_source_get_extension(E_SOURCE(l->data), E_SOURCE_EXTENSION_CALENDAR);
    if (g_strcmp0(e_source_backend_get_backend_name(E_SOURCE_BACKEND(cal)), "webcal") == 0) act(E_SOURCE(l->data));
  }
  g_list_free_full(sources, g_object_unref);
  g_object_unref(registry);
}

void CalendarSeed::refreshSubscriptions() {
  eachSubscription([](ESource* source) {
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 5, nullptr, &error);
    drop(error);
    if (!client) return;
    error = nullptr;
    e_client_refresh_sync(client, nullptr, &error);
    drop(error);
    g_object_unref(client);
  });
}

void CalendarSeed::removeSubscriptions() {
  eachSubscription([](ESource* source) {
    GError* error = nullptr;
    e_source_remove_sync(source, nullptr, &error);
    drop(error);
  });
}

}  // namespace tavix::testing

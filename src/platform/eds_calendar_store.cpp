#include "platform/eds_calendar_store.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <ctime>
#include <mutex>
#include <set>

#include "platform/eds_batch_gate.h"
#include "platform/gobject_ref.h"
#include "platform/ical_event.h"
#include "platform/main_thread.h"
#include "platform/memory.h"

namespace tavix {

namespace {

// A calendar whose account is still connecting answers from its offline copy;
// its view reports the rest when it arrives.
constexpr guint32 kConnectWaitSeconds = 1;
// After the first read of a new web calendar, a failure is still looked for
// this long (tenths of a second).
constexpr int kLateReportTenths = 10;
// A removed calendar leaves the registry's list this long at most (tenths
// of a second); on a busy machine it can take more than a second.
constexpr int kForgetTenths = 50;
// The calendar service hears of a new calendar a moment after the registry
// took it; until then it answers that there is no such calendar. It is asked
// again for this long at most (tenths of a second).
constexpr int kNewCalendarTenths = 50;
// The registry's name on the bus in this library's series, and how long it
// is given to start again when it went away.
constexpr const char* kRegistryBusName = "org.gnome.evolution.dataserver.Sources5";
constexpr int kStartRegistryMs = 5000;
constexpr int kHttpsPort = 443;
// The window is read a part at a time, so only one part's events are held
// at once: the first part this long; a part holding more occurrences than
// the target makes the next one half as long (down to the shortest), one
// holding under a quarter of it four times as long (a sparse window takes
// few parts: each part is a view of the service, a few calls to it).
constexpr auto kFirstPart = std::chrono::hours(6);
constexpr auto kShortestPart = std::chrono::minutes(15);
constexpr std::size_t kPartTarget = 500;
// Batches of a part the client library may have read ahead of the reader.
constexpr std::size_t kBatchesAhead = 4;
// A quiet calendar's occurrences from its last read in one view are handed
// out again while its watch reports no change and the window is the same,
// with no call to the service; a copy is read afresh after this long all
// the same, and none is kept of more occurrences than this.
constexpr auto kKeptFor = std::chrono::minutes(10);
constexpr std::size_t kMostKept = 4 * kPartTarget;

template <typename T>
using Ref = GObjectRef<T>;

std::string text(const char* s) { return s ? s : ""; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void dropError(GError* error) {
  if (error) g_error_free(error);
}

// Owned ESources of a GList, freed with it.
struct SourceList {
  GList* list = nullptr;
  ~SourceList() { g_list_free_full(list, g_object_unref); }
};

// A calendar name from its address: the file name without ".ics", else the host.
std::string nameFor(const std::string& link) {
  std::string rest = link.substr(link.find("://") + 3);
  const auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.erase(cut);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  const auto slash = rest.rfind('/');
  std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
  if (lower(name).size() > 4 && lower(name).substr(name.size() - 4) == ".ics") name.erase(name.size() - 4);
  if (slash == std::string::npos || name.empty()) name = rest.substr(0, rest.find('/'));
  char* unescaped = g_uri_unescape_string(name.c_str(), nullptr);
  if (unescaped) {
    name = unescaped;
    g_free(unescaped);
  }
  return name;
}

}  // namespace

struct EdsCalendarStore::Impl : std::enable_shared_from_this<Impl> {
  // The last read of the whole window from a calendar: its span and the
  // events the service sent for it.
  struct Read {
    TimePoint from, to;
    std::size_t seen = 0;
  };
  // What a quiet calendar gave over a whole window, for the user's
  // addresses then, read at `at`.
  struct Kept {
    TimePoint from, to;
    std::vector<std::string> me;
    std::chrono::steady_clock::time_point at;
    std::vector<CalendarOccurrence> occurrences;
  };
  struct Client {
    Ref<ECalClient> client;
    Ref<ECalClientView> view;
    std::vector<gulong> handlers;
    std::optional<Read> last;
    std::optional<Kept> kept;
  };
  // What a calendar's change notices carry to their handler.
  struct Watch {
    std::weak_ptr<Impl>* self;
    std::string uid;
  };

  EdsCalendarStore* owner = nullptr;
  Options options;
  Ref<ESourceRegistry> registry;
  std::vector<gulong> registryHandlers;
  std::map<std::string, Client> clients;  // by source uid
  // A failure the service reported: what it means, and its words ("" for none).
  struct Report {
    SubscribeRefusal::Why why = SubscribeRefusal::Why::unreadable;
    std::string text;
  };
  std::map<std::string, Report> connectProblems;  // by source uid: why its client could not connect
  std::mutex reportsMu;                           // the registry's signals come on the main thread
  std::map<std::string, Report> reports;          // by source uid: the service's last report of a failure
  // Calendars the registry said it no longer holds. A registry that went
  // away and came back without a calendar is heard of through the library's
  // "source-removed" alone: the library still lists the calendar.
  std::mutex goneMu;
  std::set<std::string> gone;  // by source uid
  std::mutex changeMu;                    // guards owner against the destructor
  std::mutex changedMu;
  std::set<std::string> changedSinceRead;  // by source uid: calendars the service reported a change in
  std::vector<std::unique_ptr<Watch>> watches;  // the handlers' data, kept as long as the store
  // Survives until every signal handler is gone; handlers hold a plain
  // pointer to it.
  std::weak_ptr<Impl>* self = nullptr;

  ~Impl() {
    for (auto& [uid, c] : clients) disconnect(c);
    if (registry) {
      for (gulong h : registryHandlers) g_signal_handler_disconnect(registry.get(), h);
    }
    delete self;
  }

  static void disconnect(Client& c) {
    if (c.view) {
      for (gulong h : c.handlers) g_signal_handler_disconnect(c.view.get(), h);
      GError* error = nullptr;
      e_cal_client_view_stop(c.view.get(), &error);
      dropError(error);
    }
  }

  // From any thread: the owner's onChange, on the main thread.
  static void changed(gpointer data) {
    auto weak = *static_cast<std::weak_ptr<Impl>*>(data);
    MainThread::post([weak] {
      auto impl = weak.lock();
      if (!impl) return;
      std::lock_guard lock(impl->changeMu);
      if (impl->owner && impl->owner->onChange) impl->owner->onChange();
    });
  }

  // From the registry's signals: a calendar added or removed.
  static void heard(gpointer data, ESource* source, bool removed) {
    if (auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
      const std::string uid = text(e_source_get_uid(source));
      std::lock_guard lock(impl->goneMu);
      if (removed) {
        impl->gone.insert(uid);
      } else {
        impl->gone.erase(uid);
      }
    }
    changed(data);
  }

  bool connectRegistry() {
    if (registry) return true;
    GError* error = nullptr;
    registry.reset(e_source_registry_new_sync(nullptr, &error));
    dropError(error);
    if (!registry) return false;
    self = new std::weak_ptr<Impl>(shared_from_this());
    auto handler = G_CALLBACK(+[](ESourceRegistry*, ESource*, gpointer data) { changed(data); });
    for (const char* signal : {"source-changed", "source-enabled", "source-disabled"}) {
      registryHandlers.push_back(g_signal_connect(registry.get(), signal, handler, self));
    }
    auto added = G_CALLBACK(+[](ESourceRegistry*, ESource* source, gpointer data) { heard(data, source, false); });
    auto removed = G_CALLBACK(+[](ESourceRegistry*, ESource* source, gpointer data) { heard(data, source, true); });
    registryHandlers.push_back(g_signal_connect(registry.get(), "source-added", added, self));
    registryHandlers.push_back(g_signal_connect(registry.get(), "source-removed", removed, self));
    // A calendar the service failed to read: its report shows in the list.
    // The service forgets it once a client of the calendar closes, so it is
    // kept here as well.
    registryHandlers.push_back(g_signal_connect(
        registry.get(), "credentials-required",
        G_CALLBACK(+[](ESourceRegistry*, ESource* source, ESourceCredentialsReason reason, const gchar*,
                       GTlsCertificateFlags, const GError* reported, gpointer data) {
          if (auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
            std::lock_guard lock(impl->reportsMu);
            impl->reports[text(e_source_get_uid(source))] = reportOf(reason, reported);
          }
          changed(data);
        }),
        self));
    return true;
  }

  bool isGone(const std::string& uid) {
    std::lock_guard lock(goneMu);
    return gone.count(uid) > 0;
  }

  // The registry's sources with the extension (only the enabled ones when
  // asked), without those it said it no longer holds.
  SourceList list(const char* extension, bool enabledOnly) {
    SourceList out{enabledOnly ? e_source_registry_list_enabled(registry.get(), extension)
                               : e_source_registry_list_sources(registry.get(), extension)};
    std::lock_guard lock(goneMu);
    for (GList* l = out.list; l;) {
      GList* next = l->next;
      if (gone.count(text(e_source_get_uid(E_SOURCE(l->data))))) {
        g_object_unref(l->data);
        out.list = g_list_delete_link(out.list, l);
      }
      l = next;
    }
    return out;
  }

  // The registry's source by uid, unless it said it no longer holds it.
  Ref<ESource> find(const std::string& uid) {
    if (isGone(uid)) return Ref<ESource>();
    return Ref<ESource>(e_source_registry_ref_source(registry.get(), uid.c_str()));
  }

  // One connected client per enabled calendar; clients of calendars gone
  // or disabled are dropped.
  void refreshClients() {
    SourceList sources = list(E_SOURCE_EXTENSION_CALENDAR, true);
    std::map<std::string, Client> next;
    for (GList* l = sources.list; l; l = l->next) {
      ESource* source = E_SOURCE(l->data);
      const std::string uid = text(e_source_get_uid(source));
      if (auto it = clients.find(uid); it != clients.end()) {
        next.emplace(uid, std::move(it->second));
        clients.erase(it);
        continue;
      }
      GError* error = nullptr;
      Client c;
      c.client.reset(E_CAL_CLIENT(
          e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kConnectWaitSeconds, nullptr, &error)));
      if (!c.client) {
        connectProblems[uid] = connectFailure(error);
        dropError(error);
        continue;
      }
      dropError(error);
      connectProblems.erase(uid);
      e_cal_client_set_default_timezone(c.client.get(), e_cal_util_get_system_timezone());
      ECalClientView* view = nullptr;
      error = nullptr;
      if (e_cal_client_get_view_sync(c.client.get(), "#t", &view, nullptr, &error) && view) {
        c.view.reset(view);
        watches.push_back(std::make_unique<Watch>(Watch{self, uid}));
        auto handler = G_CALLBACK(+[](ECalClientView*, gpointer, gpointer data) {
          const auto* watch = static_cast<const Watch*>(data);
          if (auto impl = watch->self->lock()) {
            std::lock_guard lock(impl->changedMu);
            impl->changedSinceRead.insert(watch->uid);
          }
          changed(watch->self);
        });
        for (const char* signal : {"objects-added", "objects-modified", "objects-removed"}) {
          c.handlers.push_back(g_signal_connect(view, signal, handler, watches.back().get()));
        }
        // The view only says that something changed: the service sends each
        // event's UID, not the whole event (a new web calendar can bring
        // thousands).
        GSList uidOnly{const_cast<char*>("UID"), nullptr};
        e_cal_client_view_set_fields_of_interest(view, &uidOnly, nullptr);
        e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
        e_cal_client_view_start(view, nullptr);
      }
      dropError(error);
      next.emplace(uid, std::move(c));
    }
    for (auto& [uid, c] : clients) disconnect(c);
    clients = std::move(next);
  }

  // What a failure the service passed on means for the user.
  static SubscribeRefusal::Why whyOf(const GError* error) {
    using Why = SubscribeRefusal::Why;
    if (!error) return Why::unreadable;
    if (error->domain == G_RESOLVER_ERROR) return Why::unreachable;
    if (error->domain == G_TLS_ERROR) return Why::untrusted;
    if (error->domain == E_CLIENT_ERROR && error->code == E_CLIENT_ERROR_REPOSITORY_OFFLINE) return Why::unreachable;
    if (error->domain == G_IO_ERROR) {
      switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_CONNECTION_CLOSED:
          return Why::unreachable;
        default:
          return Why::unreadable;
      }
    }
    // The web calendar's own answer: an HTTP status in the code.
    if (text(g_quark_to_string(error->domain)) == "e-soup-session-error-quark") {
      if (error->code == 404 || error->code == 410) return Why::notFound;
      if (error->code == 401 || error->code == 403) return Why::needsPassword;
    }
    return Why::unreadable;
  }

  // A report of the service; its text is a clause ("" for no failure).
  static Report reportOf(ESourceCredentialsReason reason, const GError* reported) {
    using Why = SubscribeRefusal::Why;
    switch (reason) {
      case E_SOURCE_CREDENTIALS_REASON_SSL_FAILED:
        return {Why::untrusted, "its server's certificate is not trusted"};
      case E_SOURCE_CREDENTIALS_REASON_REQUIRED:
      case E_SOURCE_CREDENTIALS_REASON_REJECTED:
        return {Why::needsPassword, "it asks for a password"};
      case E_SOURCE_CREDENTIALS_REASON_ERROR:
        return {whyOf(reported),
                reported && reported->message && *reported->message ? reported->message : "it can't be read"};
      default:
        return {};
    }
  }

  static Report connectFailure(const GError* error) {
    return {whyOf(error), error && error->message ? error->message : "it can't be opened"};
  }

  // Why the service can't read the calendar, as it last reported; an empty
  // text when it reported nothing wrong.
  Report problemOf(ESource* source) {
    const std::string uid = text(e_source_get_uid(source));
    if (auto it = connectProblems.find(uid); it != connectProblems.end()) return it->second;
    ESourceCredentialsReason reason = E_SOURCE_CREDENTIALS_REASON_UNKNOWN;
    gchar* certificate = nullptr;
    GTlsCertificateFlags flags{};
    GError* reported = nullptr;
    GError* error = nullptr;
    Report out;
    if (e_source_get_last_credentials_required_arguments_sync(source, &reason, &certificate, &flags, &reported,
                                                              nullptr, &error)) {
      out = reportOf(reason, reported);
    }
    g_free(certificate);
    dropError(reported);
    dropError(error);
    if (out.text.empty()) {
      std::lock_guard lock(reportsMu);
      if (auto it = reports.find(uid); it != reports.end()) out = it->second;
    }
    return out;
  }

  // True when the error says the registry went away while it was asked: it
  // is started again on the next call.
  static bool registryWentAway(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
  }

  static void startRegistry() {
    Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", kRegistryBusName, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kStartRegistryMs, nullptr, &error);
    if (reply) g_variant_unref(reply);
    dropError(error);
  }

  bool listed(const std::string& uid) { return find(uid).get() != nullptr; }

  // Adds a new calendar to the registry; the registry's words when it did not.
  // A registry that went away during the call may have taken the calendar
  // before it went: it is started again and the calendar looked for there,
  // and asked for once more (by the same UID) if absent.
  std::optional<std::string> commitNew(ESource* source) {
    const std::string uid = text(e_source_get_uid(source));
    for (int attempt = 0;; ++attempt) {
      GError* error = nullptr;
      if (e_source_registry_commit_source_sync(registry.get(), source, nullptr, &error)) return std::nullopt;
      std::string words = error && error->message ? error->message : "no reason given";
      const bool away = registryWentAway(error);
      dropError(error);
      if (!away) return words;
      startRegistry();
      for (int tenth = 0; tenth < kForgetTenths; ++tenth) {
        if (listed(uid)) return std::nullopt;
        g_usleep(100000);
      }
      if (attempt == 1) return words;
    }
  }

  // Removes a calendar the registry lists, and waits for its list to lose it:
  // a list of calendars asked for right after must not hold it. The
  // registry's own copy is asked each time, so a registry started again in
  // the meantime is asked too. One that went away after it had answered is
  // started again, once a second at most: back without the calendar, it
  // says so.
  void remove(const std::string& uid) {
    bool asked = false;
    for (int tenth = 0; tenth < kForgetTenths; ++tenth) {
      Ref<ESource> still = find(uid);
      if (!still) return;
      if (asked) {
        if (tenth % 10 == 0) startRegistry();
      } else {
        GError* error = nullptr;
        asked = e_source_remove_sync(still.get(), nullptr, &error);
        // The calendar's copy is asked at the registry it came from: one
        // that went away is started again, and the copy moves to it; until
        // then the copy answers that it is unknown, so a failed removal is
        // asked again.
        if (registryWentAway(error)) startRegistry();
        dropError(error);
      }
      g_usleep(100000);
    }
  }

  // Opens a new calendar, which makes the service read it, and returns what
  // went wrong (an empty text when nothing did).
  Report firstRead(ESource* source) {
    GError* error = nullptr;
    Ref<EClient> client;
    for (int tenth = 0;; ++tenth) {
      client.reset(
          e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, firstReadSeconds, nullptr, &error));
      if (client || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) || tenth == kNewCalendarTenths) break;
      dropError(error);
      error = nullptr;
      g_usleep(100000);
    }
    if (!client) {
      Report why = connectFailure(error);
      dropError(error);
      return why;
    }
    for (int tenth = 0;; ++tenth) {
      Report problem = problemOf(source);
      if (!problem.text.empty() || tenth == kLateReportTenths) return problem;
      g_usleep(100000);
    }
  }

  // True when a web calendar already follows this address.
  // The calendar an address names: host, path and query, without escapes,
  // scheme or port (the service writes in the port it will use).
  static std::string plain(GUri* uri) {
    std::string whole = lower(text(g_uri_get_host(uri))) + text(g_uri_get_path(uri));
    if (const char* query = g_uri_get_query(uri)) whole += std::string("?") + query;
    gchar* unescaped = g_uri_unescape_string(whole.c_str(), nullptr);
    if (unescaped) whole = unescaped;
    g_free(unescaped);
    return whole;
  }

  bool following(GUri* uri) {
    const std::string wanted = plain(uri);
    bool found = false;
    SourceList sources = list(E_SOURCE_EXTENSION_CALENDAR, false);
    for (GList* l = sources.list; l && !found; l = l->next) {
      ESource* source = E_SOURCE(l->data);
      auto* ext = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
      if (text(e_source_backend_get_backend_name(E_SOURCE_BACKEND(ext))) != "webcal" ||
          !e_source_has_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND)) {
        continue;
      }
      auto* webdav = static_cast<ESourceWebdav*>(e_source_get_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
      if (GUri* has = e_source_webdav_dup_uri(webdav)) {
        found = plain(has) == wanted;
        g_uri_unref(has);
      }
    }
    return found;
  }

  // The user's own addresses: the mail identities and each calendar's own.
  std::vector<std::string> myAddresses() {
    std::vector<std::string> me;
    SourceList identities = list(E_SOURCE_EXTENSION_MAIL_IDENTITY, false);
    for (GList* l = identities.list; l; l = l->next) {
      auto* ext = static_cast<ESourceMailIdentity*>(
          e_source_get_extension(E_SOURCE(l->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
      const std::string a = lower(text(e_source_mail_identity_get_address(ext)));
      if (!a.empty()) me.push_back(a);
    }
    for (auto& [uid, c] : clients) {
      gchar* value = nullptr;
      GError* error = nullptr;
      if (e_client_get_backend_property_sync(E_CLIENT(c.client.get()), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS,
                                             &value, nullptr, &error) &&
          value && *value) {
        me.push_back(lower(value));
      }
      g_free(value);
      dropError(error);
    }
    return me;
  }
};

EdsCalendarStore::EdsCalendarStore(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->owner = this;
  impl_->options = std::move(options);
}

EdsCalendarStore::~EdsCalendarStore() {
  std::lock_guard lock(impl_->changeMu);
  impl_->owner = nullptr;
}

bool EdsCalendarStore::available() { return impl_->connectRegistry(); }

std::vector<CalendarInfo> EdsCalendarStore::calendars() {
  std::vector<CalendarInfo> out;
  if (!impl_->connectRegistry()) return out;
  impl_->refreshClients();
  ESourceRegistry* registry = impl_->registry.get();
  SourceList sources = impl_->list(E_SOURCE_EXTENSION_CALENDAR, true);
  for (GList* l = sources.list; l; l = l->next) {
    ESource* source = E_SOURCE(l->data);
    auto* ext = static_cast<ESourceCalendar*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    CalendarInfo info;
    info.id = text(e_source_get_uid(source));
    info.title = text(e_source_get_display_name(source));
    if (const char* parent = e_source_get_parent(source)) {
      Ref<ESource> account(e_source_registry_ref_source(registry, parent));
      if (account) info.account = text(e_source_get_display_name(account.get()));
    }
    gchar* color = e_source_selectable_dup_color(E_SOURCE_SELECTABLE(ext));
    info.color = text(color);
    g_free(color);
    const std::string backend = text(e_source_backend_get_backend_name(E_SOURCE_BACKEND(ext)));
    info.kind = backend == "contacts" ? CalendarInfo::Kind::birthday
                : backend == "webcal" ? CalendarInfo::Kind::subscribed
                                      : CalendarInfo::Kind::calendar;
    info.problem = impl_->problemOf(source).text;
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

// One part of the window: each occurrence belongs to the part it starts in
// (the first part also takes those begun before the window), so one that
// spans parts is taken once.
using TimePoint = CalendarStore::TimePoint;

struct Part {
  TimePoint start, end;
  bool first;
  const std::string* calendarId;
  const std::vector<std::string>* me;
  const CalendarStore::Take* take;
  std::optional<TimePoint>* wantedBefore;
  std::size_t read = 0;  // occurrences taken
  std::size_t seen = 0;  // objects the service sent
  // Where the occurrences taken are copied as well, up to kMostKept; none
  // for a part that is not kept.
  std::vector<CalendarOccurrence>* keep = nullptr;
  bool keptWhole = true;
};

gboolean takeOccurrence(ICalComponent* event, ICalTime* s, ICalTime* e, gpointer data, GCancellable*, GError**) {
  auto* into = static_cast<Part*>(data);
  CalendarOccurrence o =
      IcalEvent::occurrence(event, s, e, e_cal_util_get_system_timezone(), *into->calendarId, *into->me);
  if (o.start >= into->end || (!into->first && o.start < into->start)) return TRUE;
  ++into->read;
  if (into->keep && into->keptWhole) {
    if (into->keep->size() < kMostKept) {
      into->keep->push_back(o);
    } else {
      into->keptWhole = false;
      *into->keep = {};
    }
  }
  *into->wantedBefore = (*into->take)(std::move(o));
  return TRUE;
}

std::string icalUtc(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Reads one calendar's events of a part through a view of its time range:
// the service sends them in batches, each expanded into occurrences and let
// go before the next, so a part no length of time splits (events that start
// at one instant, or that span it) is never held whole. The view speaks on
// a main context of this read's own, turned here until the view is complete.
class PartReader {
 public:
  PartReader(ECalClient* client, Part& part)
      : client_(client),
        part_(part),
        from_(i_cal_time_new_from_timet_with_zone(std::chrono::system_clock::to_time_t(part.start), FALSE,
                                                  i_cal_timezone_get_utc_timezone())),
        to_(i_cal_time_new_from_timet_with_zone(std::chrono::system_clock::to_time_t(part.end), FALSE,
                                                i_cal_timezone_get_utc_timezone())) {}

  // True when the service said it sent the whole part.
  bool read() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    run();
    g_main_context_pop_thread_default(context);
    // Batches sent before the view stopped are dropped unread.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    return whole_;
  }

 private:
  void run() {
    const std::string query = "(occur-in-time-range? (make-time \"" + icalUtc(part_.start) + "\") (make-time \"" +
                              icalUtc(part_.end) + "\"))";
    ECalClientView* made = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_view_sync(client_, query.c_str(), &made, nullptr, &error) || !made) {
      dropError(error);
      return;
    }
    Ref<ECalClientView> view(made);
    gate_ = EdsBatchGate::open(text(e_cal_client_view_get_object_path(view.get())), kBatchesAhead);
    const gulong added = g_signal_connect(
        view.get(), "objects-added", G_CALLBACK(+[](ECalClientView*, const GSList* objects, gpointer self) {
          static_cast<PartReader*>(self)->take(objects);
        }),
        this);
    const gulong complete = g_signal_connect(
        view.get(), "complete", G_CALLBACK(+[](ECalClientView*, const GError* failure, gpointer self) {
          auto* reader = static_cast<PartReader*>(self);
          reader->complete_ = true;
          reader->whole_ = !failure;
        }),
        this);
    // A view sends what it holds when started unless told otherwise: no call
    // to set that.
    e_cal_client_view_start(view.get(), &error);
    if (error) {
      dropError(error);
    } else {
      // A service that stops answering ends the read after a quiet spell.
      lastHeard_ = g_get_monotonic_time();
      GSource* watch = g_timeout_source_new_seconds(1);
      g_source_set_callback(
          watch,
          +[](gpointer self) -> gboolean {
            auto* reader = static_cast<PartReader*>(self);
            if (g_get_monotonic_time() - reader->lastHeard_ > kQuietSeconds * G_USEC_PER_SEC) reader->complete_ = true;
            return G_SOURCE_CONTINUE;
          },
          this, nullptr);
      g_source_attach(watch, g_main_context_get_thread_default());
      while (!complete_) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
      g_source_destroy(watch);
      g_source_unref(watch);
    }
    if (gate_) gate_->close();
    g_signal_handler_disconnect(view.get(), added);
    g_signal_handler_disconnect(view.get(), complete);
    e_cal_client_view_stop(view.get(), nullptr);
  }

  // A recurring event is expanded once from its whole series, however many
  // of its instances the view sends; others each give their own occurrence.
  void take(const GSList* objects) {
    lastHeard_ = g_get_monotonic_time();
    part_.seen += g_slist_length(const_cast<GSList*>(objects));
    const time_t start = std::chrono::system_clock::to_time_t(part_.start);
    const time_t end = std::chrono::system_clock::to_time_t(part_.end);
    for (const GSList* l = objects; l; l = l->next) {
      auto* event = static_cast<ICalComponent*>(l->data);
      const bool instance = e_cal_util_component_is_instance(event);
      if (!instance && !e_cal_util_component_has_recurrences(event)) {
        // Expanded here, without a call to the service for each event.
        e_cal_recur_generate_instances_sync(event, from_.get(), to_.get(), takeOccurrence, &part_,
                                            e_cal_client_tzlookup_cb, client_,
                                            e_cal_client_get_default_timezone(client_), nullptr, nullptr);
        continue;
      }
      const std::string uid = text(i_cal_component_get_uid(event));
      if (!series_.insert(uid).second) continue;
      ICalComponent* master = nullptr;
      if (instance && e_cal_client_get_object_sync(client_, uid.c_str(), nullptr, &master, nullptr, nullptr) &&
          master) {
        e_cal_client_generate_instances_for_object_sync(client_, master, start, end, nullptr, takeOccurrence,
                                                        &part_);
        g_object_unref(master);
      } else {
        e_cal_client_generate_instances_for_object_sync(client_, event, start, end, nullptr, takeOccurrence, &part_);
      }
    }
    if (gate_) gate_->taken();
  }

  static constexpr gint64 kQuietSeconds = 60;
  ECalClient* client_;
  Part& part_;
  Ref<ICalTime> from_, to_;
  std::set<std::string> series_;  // recurring events already expanded
  std::shared_ptr<EdsBatchGate> gate_;
  bool complete_ = false;
  bool whole_ = false;  // complete, as the service said, with no error
  gint64 lastHeard_ = 0;
};

}  // namespace

void EdsCalendarStore::readOccurrences(TimePoint from, TimePoint to, const Take& take) {
  if (!impl_->connectRegistry()) return;
  impl_->refreshClients();
  const std::vector<std::string> me = impl_->myAddresses();
  std::set<std::string> changed;
  {
    std::lock_guard lock(impl_->changedMu);
    changed.swap(impl_->changedSinceRead);
  }
  std::optional<TimePoint> wantedBefore;
  std::size_t seen = 0;
  // A calendar that held few events over its last read of the window, and
  // reported no change since, holds no more over what of that span is still
  // in the window: it is read in one part, a single view of the service,
  // and what that read gave serves again for the same window.
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<const std::string*, Impl::Client*>> inParts;
  for (auto& [uid, c] : impl_->clients) {
    const bool quiet = c.last && !changed.count(uid) && c.last->seen <= kPartTarget && from >= c.last->from &&
                       to <= c.last->to;
    if (!quiet) {
      c.last.reset();
      c.kept.reset();
      inParts.emplace_back(&uid, &c);
      continue;
    }
    if (c.kept && c.kept->from == from && c.kept->to == to && c.kept->me == me && now - c.kept->at < kKeptFor) {
      for (const CalendarOccurrence& o : c.kept->occurrences) wantedBefore = take(CalendarOccurrence(o));
      continue;
    }
    std::vector<CalendarOccurrence> keep;
    Part whole{from, to, true, &uid, &me, &take, &wantedBefore};
    whole.keep = &keep;
    const bool complete = PartReader(c.client.get(), whole).read();
    seen += whole.seen;
    c.last->from = from;
    c.last->seen = whole.seen;
    c.kept.reset();
    // Kept only while a watch reports the calendar's changes.
    if (c.view && complete && whole.keptWhole) c.kept = Impl::Kept{from, to, me, now, std::move(keep)};
  }
  std::map<const std::string*, std::size_t> seenBy;
  auto length = std::chrono::duration_cast<TimePoint::duration>(kFirstPart);
  TimePoint start = from;
  while (!inParts.empty() && start < to && !(wantedBefore && start >= *wantedBefore)) {
    Part part{start, std::min(to, start + length), start == from, nullptr, &me, &take, &wantedBefore};
    for (auto [uid, c] : inParts) {
      part.calendarId = uid;
      const std::size_t before = part.seen;
      PartReader(c->client.get(), part).read();
      seenBy[uid] += part.seen - before;
    }
    start = part.end;
    seen += part.seen;
    if (part.read > kPartTarget && length > kShortestPart) length /= 2;
    if (part.read < kPartTarget / 4) length *= 4;
  }
  if (start >= to) {
    for (auto [uid, c] : inParts) c->last = Impl::Read{from, to, seenBy[uid]};
  }
  // The service's batches may have queued up faster than they were read:
  // the heap they took is given back.
  if (seen > kPartTarget) Memory::giveBack();
}

std::optional<SubscribeRefusal> EdsCalendarStore::subscribe(const std::string& link) {
  using Why = SubscribeRefusal::Why;
  if (!impl_->connectRegistry()) return SubscribeRefusal{Why::noService, ""};
  // The calendar service fetches over https what the user gave as webcal.
  const auto sep = link.find("://");
  if (sep == std::string::npos) return SubscribeRefusal{Why::notALink, ""};
  const std::string address = "https" + link.substr(sep);
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error);
  dropError(error);
  if (!parsed) return SubscribeRefusal{Why::notALink, ""};
  // The service takes an address without a port as port 0 and reads it as
  // http's: the port is written out.
  const int port = g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : kHttpsPort;
  GUri* uri = g_uri_build(g_uri_get_flags(parsed), "https", g_uri_get_userinfo(parsed), g_uri_get_host(parsed), port,
                          g_uri_get_path(parsed), g_uri_get_query(parsed), g_uri_get_fragment(parsed));
  g_uri_unref(parsed);
  if (impl_->following(uri)) {
    g_uri_unref(uri);
    return std::nullopt;  // already there: subscribing twice adds nothing
  }
  error = nullptr;
  Ref<ESource> source(e_source_new(nullptr, nullptr, &error));
  if (!source) {
    SubscribeRefusal why{Why::refused, error && error->message ? error->message : "no new calendar could be made"};
    dropError(error);
    g_uri_unref(uri);
    return why;
  }
  dropError(error);
  e_source_set_parent(source.get(), "webcal-stub");
  e_source_set_display_name(source.get(), nameFor(link).c_str());
  auto* calendar = e_source_get_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR);
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(calendar), "webcal");
  auto* webdav = static_cast<ESourceWebdav*>(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_WEBDAV_BACKEND));
  e_source_webdav_set_uri(webdav, uri);
  if (!impl_->options.trustedCertificate.empty()) {
    Ref<GTlsCertificate> certificate(
        g_tls_certificate_new_from_pem(impl_->options.trustedCertificate.c_str(), -1, nullptr));
    if (certificate) {
      e_source_webdav_update_ssl_trust(webdav, g_uri_get_host(uri), certificate.get(), E_TRUST_PROMPT_RESPONSE_ACCEPT);
    }
  }
  g_uri_unref(uri);
  auto* refresh = static_cast<ESourceRefresh*>(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_REFRESH));
  e_source_refresh_set_enabled(refresh, TRUE);
  e_source_refresh_set_interval_minutes(refresh, 30);
  const std::string uid = text(e_source_get_uid(source.get()));
  if (std::optional<std::string> failure = impl_->commitNew(source.get())) {
    return SubscribeRefusal{Why::refused, *failure};
  }
  // A calendar the service can't read is not kept: the user hears why.
  Ref<ESource> added = impl_->find(uid);
  if (!added) return std::nullopt;
  const Impl::Report problem = impl_->firstRead(added.get());
  if (problem.text.empty()) return std::nullopt;
  impl_->remove(uid);
  return SubscribeRefusal{problem.why, problem.text};
}

}  // namespace tavix

#include "platform/desktop_apps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace tavix::DesktopApps {

namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using AppHandle = std::unique_ptr<GAppInfo, Unref>;

AppHandle find(const std::string& desktopId) {
  return AppHandle(G_APP_INFO(g_desktop_app_info_new(desktopId.c_str())));
}

// A cancellable that gives up the launch after the time-out; the launch's
// own callback drops it.
GCancellable* bounded() {
  GCancellable* cancel = g_cancellable_new();
  g_object_ref(cancel);
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(launchTimeoutSeconds),
                             [](gpointer c) -> gboolean {
                               g_cancellable_cancel(G_CANCELLABLE(c));
                               return G_SOURCE_REMOVE;
                             },
                             cancel, g_object_unref);
  return cancel;
}

void launched(GObject* source, GAsyncResult* result, gpointer cancel) {
  GError* error = nullptr;
  if (source) {
    g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
  } else {
    g_app_info_launch_default_for_uri_finish(result, &error);
  }
  if (error) g_error_free(error);
  g_object_unref(cancel);
}

}  // namespace

std::optional<std::string> defaultFor(const std::string& contentType) {
  AppHandle app(g_app_info_get_default_for_type(contentType.c_str(), FALSE));
  if (!app || !g_app_info_get_id(app.get())) return std::nullopt;
  return std::string(g_app_info_get_id(app.get()));
}

bool installed(const std::string& desktopId) { return find(desktopId) != nullptr; }

std::string name(const std::string& desktopId) {
  auto app = find(desktopId);
  const char* n = app ? g_app_info_get_display_name(app.get()) : nullptr;
  return n ? n : "";
}

bool openURI(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (!scheme) return false;
  AppHandle handler(g_app_info_get_default_for_uri_scheme(scheme));
  g_free(scheme);
  if (!handler) return false;
  GCancellable* cancel = bounded();
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, cancel, launched, cancel);
  return true;
}

bool launch(const std::string& desktopId, const std::vector<std::string>& uris) {
  auto app = find(desktopId);
  if (!app) return false;
  GList* list = nullptr;
  for (auto it = uris.rbegin(); it != uris.rend(); ++it) list = g_list_prepend(list, g_strdup(it->c_str()));
  GCancellable* cancel = bounded();
  g_app_info_launch_uris_async(app.get(), list, nullptr, cancel, launched, cancel);
  g_list_free_full(list, g_free);
  return true;
}

std::vector<std::string> commandWith(const std::string& exec, const std::vector<std::string>& args) {
  gchar** words = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), nullptr, &words, nullptr)) return {};
  std::vector<std::string> out;
  bool placed = false;
  for (gchar** w = words; *w; ++w) {
    const std::string word = *w;
    if (word == "@@" || word == "@@u") continue;  // flatpak's markers around forwarded files
    if (word == "%f" || word == "%F" || word == "%u" || word == "%U") {
      if (!placed) out.insert(out.end(), args.begin(), args.end());
      placed = true;
      continue;
    }
    if (word.size() == 2 && word[0] == '%' && word[1] != '%') continue;  // %i, %c, %k and the old ones
    std::string plain;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
      plain += word[i];
    }
    out.push_back(std::move(plain));
  }
  g_strfreev(words);
  if (out.empty()) return {};
  if (!placed) out.insert(out.end(), args.begin(), args.end());
  return out;
}

bool run(const std::string& desktopId, const std::vector<std::string>& args, std::function<void()> onFailure) {
  GDesktopAppInfo* info = g_desktop_app_info_new(desktopId.c_str());
  if (!info) return false;
  gchar* exec = g_desktop_app_info_get_string(info, "Exec");
  std::vector<std::string> command = exec ? commandWith(exec, args) : std::vector<std::string>{};
  g_free(exec);
  g_object_unref(info);
  if (command.empty()) return false;
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  const bool ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                         G_SPAWN_STDIN_FROM_DEV_NULL),
                                nullptr, nullptr, &pid, &error);
  if (error) g_error_free(error);
  if (!ok) return false;
  auto* failed = new std::function<void()>(std::move(onFailure));
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        g_spawn_close_pid(child);
        auto* fallback = static_cast<std::function<void()>*>(data);
        if (!g_spawn_check_wait_status(status, nullptr) && *fallback) (*fallback)();
      },
      failed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

}  // namespace tavix::DesktopApps

#include "platform/app_identity.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace tavix::AppIdentity {
namespace {

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

}  // namespace

std::optional<std::string> desktopIdOf(const std::string& executable) {
  const std::string name = baseName(executable);
  if (name.empty()) return std::nullopt;
  std::unique_ptr<GList, ListFree> all(g_app_info_get_all());
  for (GList* it = all.get(); it; it = it->next) {
    auto* info = G_APP_INFO(it->data);
    const char* exe = g_app_info_get_executable(info);
    const char* id = g_app_info_get_id(info);
    if (!exe || !id || baseName(exe) != name) continue;
    std::string desktopId = id;
    if (desktopId.ends_with(".desktop")) desktopId.resize(desktopId.size() - 8);
    return desktopId;
  }
  return std::nullopt;
}

std::optional<std::string> CachedDesktopLookup::operator()(const std::string& executable) const {
  std::lock_guard lock(mu_);
  auto it = ids_.find(executable);
  if (it == ids_.end()) it = ids_.emplace(executable, desktopIdOf(executable)).first;
  return it->second;
}

std::string of(const Process& process, const DesktopLookup& lookup) {
  if (!process.flatpakId.empty()) return process.flatpakId;
  if (!process.applicationId.empty()) return process.applicationId;
  const std::string name = baseName(process.executable);
  if (name.empty()) return "";
  if (lookup) {
    if (auto id = lookup(name)) return *id;
  }
  return name;
}

std::optional<std::string> programOf(const std::string& id) {
  if (id.empty()) return std::nullopt;
  const std::string file = id + ".desktop";
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(file.c_str());
  const char* exe = info ? g_app_info_get_executable(G_APP_INFO(info)) : nullptr;
  if (!exe || !*exe) return std::nullopt;
  return baseName(exe);
}

std::string displayName(const std::string& id) {
  if (id.empty()) return id;
  const std::string file = id + ".desktop";
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(file.c_str());
  if (!info) return id;
  const char* name = g_app_info_get_name(G_APP_INFO(info));
  return name && *name ? std::string(name) : id;
}

}  // namespace tavix::AppIdentity

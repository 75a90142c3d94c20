#include "core/config.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "core/safe_id.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "platform/xdg_paths.h"

namespace tavix::Config {
namespace {

void logLine(const std::string& line) { log(line); }

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> dataNames() {
  std::vector<std::string> names;
  for (const auto& p : panelFolders) names.emplace_back(p.name);
  for (const auto& p : alsoWatchPaths) names.emplace_back(p);
  return names;
}

bool isBuiltInName(std::string_view name) {
  for (const auto& p : panelFolders) {
    if (p.name == name) return true;
  }
  return std::find(std::begin(alsoWatchPaths), std::end(alsoWatchPaths), name) != std::end(alsoWatchPaths);
}

const std::optional<std::string>& sandboxSuite() {
  static const std::optional<std::string> suite = []() -> std::optional<std::string> {
    const char* v = std::getenv("TAVIX_PREFS_SUITE");
    if (v && *v) return std::string(v);
    return std::nullopt;
  }();
  return suite;
}

Prefs& prefs() {
  static Prefs store = [] {
    if (const auto& suite = sandboxSuite()) {
      if (auto path = Prefs::suitePath(*suite)) return Prefs(*path, logLine);
    }
    return Prefs(Prefs::standardPath(), logLine);
  }();
  return store;
}

std::string keychainService() {
  std::string service(bundleID);
  if (const auto& suite = sandboxSuite()) service += ".sandbox." + *suite;
  return service;
}

std::string defaultDataFolder() { return XdgPaths::join(XdgPaths::documentsDir(), std::string(folderName)); }

std::string localFolder() { return defaultDataFolder(); }

std::string supportDir() {
  const std::string dir = XdgPaths::join(XdgPaths::dataHome(), std::string(appName));
  XdgPaths::makeDirs(dir);
  return dir;
}

std::optional<std::string> driveFolder() {
  const std::string root = XdgPaths::cloudRoot();
  DIR* d = ::opendir(root.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name.rfind("GoogleDrive-", 0) != 0) continue;
    const std::string myDrive = root + "/" + name + "/My Drive";
    if (exists(myDrive)) return myDrive + "/" + std::string(folderName);
  }
  return std::nullopt;
}

std::string resolveFolder(const std::optional<std::string>& chosen) {
  if (!chosen || chosen->empty()) return defaultDataFolder();
  std::string path = *chosen;
  if (path == "~" || path.rfind("~/", 0) == 0) path = XdgPaths::home() + path.substr(1);
  if (path.front() != '/') {
    // A relative path would depend on the working directory: never use one.
    const std::string fallback = defaultDataFolder();
    log("data: chosen folder is not a full path: " + *chosen + " (using the default folder " + fallback + ")");
    return fallback;
  }
  if (!exists(path)) log("data: chosen folder missing: " + path + " (no fallback; banner shown)");
  return path;
}

std::vector<const nlohmann::json*> businesses(const nlohmann::json& settings) {
  static const nlohmann::json emptyObject = nlohmann::json::object();
  auto objectAt = [](const nlohmann::json& obj, const char* key) -> const nlohmann::json& {
    if (!obj.is_object()) return emptyObject;
    auto it = obj.find(key);
    return (it != obj.end() && it->is_object()) ? *it : emptyObject;
  };
  const nlohmann::json& shopify = objectAt(objectAt(settings, "panelOpts"), "shopify");
  auto list = shopify.find("businesses");
  if (list == shopify.end() || !list->is_array()) return {};
  std::vector<const nlohmann::json*> out;
  for (const auto& business : *list) {
    if (!business.is_object()) return {};
    out.push_back(&business);
  }
  return out;
}

std::vector<std::string> businessDataNames() {
  const nlohmann::json settings = Settings::current();
  std::vector<std::string> names;
  for (const nlohmann::json* business : businesses(settings)) {
    auto id = business->find("id");
    if (id == business->end() || !id->is_string()) continue;
    auto safe = Universal::safeId(id->get<std::string>());
    if (!safe) continue;
    names.push_back("sales/" + *safe);
    names.push_back("visits/" + *safe);
    names.push_back("analytics/" + *safe);
  }
  return names;
}

std::string folder(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    // The first non-empty piece; a name made only of slashes gives "".
    const auto start = name.find_first_not_of('/');
    if (start == std::string_view::npos) return "";
    const auto end = name.find('/', start);
    return std::string(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  for (const auto& p : panelFolders) {
    if (p.name == name) return std::string(p.folder);
  }
  return std::string(name);
}

}  // namespace tavix::Config

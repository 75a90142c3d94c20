// The microphone watch: which applications record, and which newcomer
// brings the dashboard forward.

#include "shell/mic_watch.h"

#include <algorithm>

#include "core/config.h"
#include "core/payload.h"
#include "platform/app_identity.h"
#include "shell/mic_defaults.h"

namespace tavix {
namespace {

constexpr double kLookSeconds = 0.75;

std::string lowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

// The ids of a setting that is a list of objects, else of the default list.
std::set<std::string> idSet(const nlohmann::json& settings, const char* key, const nlohmann::json& defaults) {
  const nlohmann::json* list = &defaults;
  const auto it = settings.find(key);
  const auto isObject = [](const nlohmann::json& e) { return e.is_object(); };
  if (it != settings.end() && it->is_array() && std::all_of(it->begin(), it->end(), isObject)) list = &*it;
  std::set<std::string> ids;
  for (const auto& app : *list) {
    if (const auto id = app.find("id"); id != app.end() && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

}  // namespace

MicWatch::MicWatch(MicUsers& users, Scheduler& scheduler) : users_(users), scheduler_(scheduler) {}

MicWatch::~MicWatch() {
  if (started_) users_.onChange({});
  if (look_) scheduler_.cancel(*look_);
}

void MicWatch::start() {
  if (started_) return;
  started_ = true;
  active_ = inputApps();
  users_.onChange([this] { changed(); });
}

void MicWatch::changed() {
  if (!look_) look_ = scheduler_.after(kLookSeconds, [this] { look(); });
}

void MicWatch::look() {
  look_.reset();
  std::set<std::string> now = inputApps();
  std::optional<std::string> first;
  for (const auto& id : now) {
    if (!active_.contains(id)) {
      first = id;  // the set is in text order: the first newcomer
      break;
    }
  }
  active_ = std::move(now);
  if (first && onStart) onStart(*first);
}

std::string MicWatch::withoutHelper(std::string id) {
  for (const std::string_view marker : {".electron-helper", ".helper"}) {
    if (const auto at = lowerAscii(id).find(marker); at != std::string::npos) id.resize(at);
  }
  return id;
}

std::set<std::string> MicWatch::inputApps() const {
  std::set<std::string> apps;
  for (const auto& user : users_.current()) {
    std::string id = withoutHelper(user);
    if (id.empty() || id == Config::bundleID || id.starts_with("com.apple.")) continue;
    apps.insert(std::move(id));
  }
  return apps;
}

std::string MicWatch::appName(const std::string& appId) { return AppIdentity::displayName(appId); }

std::optional<bool> MicWatch::shouldFire(const nlohmann::json& settings, const std::string& appId) {
  const Payload read(settings);
  if (!read.boolean("frontOnMic").value_or(true)) return std::nullopt;
  if (read.string("micMode") == "only") {
    return idSet(settings, "micAllow", MicDefaults::allow()).contains(appId);
  }
  return !idSet(settings, "micExclude", MicDefaults::exclude()).contains(appId);
}

}  // namespace tavix

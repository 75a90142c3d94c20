#include "core/settings.h"

#include <sys/stat.h>

#include "core/config.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/atomic_file.h"
#include "platform/prefs.h"
#include "platform/xdg_paths.h"

namespace tavix::Settings {
namespace {

constexpr const char* kBackupFile = "layout-backup.json";
constexpr const char* kBackupSchema = "tavix.layout.backup.v1";

bool nonEmptyObject(const nlohmann::json& v) { return v.is_object() && !v.empty(); }

}  // namespace

nlohmann::json defaults() {
  return {
      {"name", ""},
      {"agent", ""},
      {"style", "glass"},
      {"tint", "blue"},
      {"dataFolder", Config::defaultDataFolder()},
      {"dataSource", "local"},
      {"setupDone", false},
      {"panels", {{"checklist", false}, {"suppliers", false}, {"shopify", false}}},
      {"banter", 100},
      {"orbBreatheSec", 4.8},
      {"orbSpeechGain", 0.07},
      {"orbPunch", 0.75},
      {"orbSmooth", 0.5},
      {"orbNameWeight", 500},
      {"orbGlowGain", 0.85},
      {"orbShimmerGain", 1.0},
      {"orbRimGain", 0.2},
      {"orbSource", "vector"},
      {"elevenLabsEnabled", false},
      {"elevenLabsVoiceId", std::string(Profile::defaultVoiceId)},
      {"elevenLabsModelId", "eleven_turbo_v2_5"},
      {"elevenLabsSttEngine", "auto"},
      {"elevenLabsBargeIn", true},
      {"elevenLabsBargeThreshold", 0.035},
  };
}

nlohmann::json current() {
  nlohmann::json record = defaults();
  auto& prefs = Config::prefs();
  const auto stored = prefs.get(prefsKey);
  if (!stored) return record;
  std::string reason = "not a text";
  const auto parsed = stored->is_string() ? JsonText::parseObject(stored->get_ref<const std::string&>(), &reason)
                                          : std::nullopt;
  if (!parsed) {
    // The next save would replace it with the defaults: it is kept aside
    // first, and said, so the user's settings are never lost silently.
    const std::string stamp = std::string(prefsKey) + ".damaged-" + iso8601Now();
    std::string aside = stamp;
    for (int n = 2; prefs.get(aside); ++n) aside = stamp + "-" + std::to_string(n);
    prefs.set(aside, *stored);
    prefs.remove(prefsKey);
    log(std::string("settings: the stored record could not be read (") + reason + "); kept as " + aside +
        ", using defaults");
    return record;
  }
  for (const auto& [key, value] : parsed->items()) record[key] = value;
  return record;
}

bool setCurrent(const nlohmann::json& record) {
  if (!record.is_object()) return false;
  return Config::prefs().setIfSaved(prefsKey, JsonText::compact(record));
}

void writeLayoutBackup(const nlohmann::json& layout, const std::optional<std::string>& folder) {
  if (!nonEmptyObject(layout)) return;
  const nlohmann::json doc = {{"schema", kBackupSchema}, {"backedUpAt", iso8601Now()}, {"layout", layout}};
  const std::string bytes = JsonText::pretty(doc);
  try {
    AtomicFile::write(XdgPaths::join(Config::supportDir(), kBackupFile), bytes);
  } catch (const std::exception&) {
  }
  struct stat st {};
  if (folder && !folder->empty() && ::stat(folder->c_str(), &st) == 0) {
    try {
      AtomicFile::write(XdgPaths::join(*folder, kBackupFile), bytes);
    } catch (const std::exception&) {
    }
  }
}

std::optional<nlohmann::json> readLayoutBackup(const std::optional<std::string>& folder) {
  const nlohmann::json settings = current();
  if (auto it = settings.find("layoutBackup"); it != settings.end() && nonEmptyObject(*it)) return *it;

  std::vector<std::string> candidates;
  if (folder && !folder->empty()) candidates.push_back(XdgPaths::join(*folder, kBackupFile));
  candidates.push_back(XdgPaths::join(Config::supportDir(), kBackupFile));
  for (const auto& path : candidates) {
    const auto text = JsonText::readFile(path);
    if (!text) continue;
    const auto doc = JsonText::parseObject(*text);
    if (!doc || doc->empty()) continue;
    if (auto layout = doc->find("layout"); layout != doc->end() && nonEmptyObject(*layout)) return *layout;
    if (!doc->contains("schema")) return *doc;
  }
  return std::nullopt;
}

}  // namespace tavix::Settings

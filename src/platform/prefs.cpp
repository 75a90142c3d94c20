#include "platform/prefs.h"

#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

namespace tavix {
namespace {
constexpr const char* kFolder = "Vendrel Dideruvod";
}

Prefs::Prefs(std::string path) : path_(std::move(path)) {}

std::string Prefs::standardPath() {
  return XdgPaths::join(XdgPaths::join(XdgPaths::configHome(), kFolder), "prefs.json");
}

std::optional<std::string> Prefs::suitePath(const std::string& suite) {
  if (suite.empty() || suite == "." || suite == ".." || suite.find('/') != std::string::npos ||
      suite.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return XdgPaths::join(XdgPaths::join(XdgPaths::configHome(), kFolder), "prefs-" + suite + ".json");
}

void Prefs::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = nlohmann::json::parse(buf.str(), nullptr, false);
  if (parsed.is_object()) values_ = std::move(parsed);
}

void Prefs::saveLocked() {
  const auto slash = path_.rfind('/');
  if (slash != std::string::npos) XdgPaths::makeDirs(path_.substr(0, slash));
  try {
    AtomicFile::write(path_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } catch (const std::exception&) {
    // Preferences that cannot be saved stay in memory for this run.
  }
}

std::optional<nlohmann::json> Prefs::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> Prefs::getString(const std::string& key) const {
  auto v = get(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

bool Prefs::getBool(const std::string& key) const {
  auto v = get(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<double> Prefs::getNumber(const std::string& key) const {
  auto v = get(key);
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

void Prefs::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  loadLocked();
  values_[key] = std::move(value);
  saveLocked();
}

void Prefs::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  loadLocked();
  if (values_.erase(key) > 0) saveLocked();
}

}  // namespace tavix

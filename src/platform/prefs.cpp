/*
 * Keeps a JSON object of settings in memory and mirrors it to one file. The instance readers and
 * writers of values take mu_ and call loadLocked(), which reads the file on first access, so
 * constructing a store touches no disk. Writers then change values_ and call saveLocked(), which
 * writes the whole object again. Methods ending in Locked expect the caller to hold mu_. The
 * reporter runs with mu_ held, so it must not call back into the same store.
 */
#include "platform/prefs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/checked_json.h"
#include "platform/xdg_paths.h"

namespace tavix {
namespace {
constexpr const char* kFolder = "Vendrel Dideruvod";

// How a value is named in the log.
std::string typeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "a list";
    case nlohmann::json::value_t::string:
      return "a text";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}
}  // namespace

Prefs::Prefs(std::string path, Reporter report) : path_(std::move(path)), report_(std::move(report)) {}

std::string Prefs::standardPath() {
  return XdgPaths::join(XdgPaths::join(XdgPaths::configHome(), kFolder), "prefs.json");
}

std::optional<std::string> Prefs::suitePath(const std::string& suite) {
  // The suite becomes part of one file name: "qa" gives prefs-qa.json, while the slash in "a/b"
  // would point into another folder and a NUL byte would cut the path short at c_str().
  if (suite.empty() || suite == "." || suite == ".." || suite.find('/') != std::string::npos ||
      suite.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return XdgPaths::join(XdgPaths::join(XdgPaths::configHome(), kFolder), "prefs-" + suite + ".json");
}

void Prefs::loadLocked() const {
  if (loaded_) return;
  // Set before reading, so a file that failed to load is not read and reported again on each
  // access.
  loaded_ = true;
  struct stat st {};
  // lstat() does not follow links, so a dangling link goes on to the read instead of passing for
  // an empty store, as do errors other than ENOENT.
  if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) return;  // nothing stored yet
  std::string reason;
  try {
    auto parsed = CheckedJson::parse(CheckedJson::readFileOrThrow(path_));
    if (parsed.is_object()) {
      values_ = std::move(parsed);
      return;
    }
    reason = "not a JSON object";
  } catch (const CheckedJson::Refused& e) {
    reason = e.what();
  }
  keepAsideLocked(reason);
}

void Prefs::keepAsideLocked(const std::string& reason) const {
  const auto aside = AtomicFile::keepAside(path_);
  if (!report_) return;
  report_("prefs: " + path_ + " could not be read (" + reason + "); " +
          (aside ? "kept as " + *aside : "could not keep it aside: " + std::string(std::strerror(errno))) +
          "; using defaults");
}

bool Prefs::saveLocked() {
  const auto slash = path_.rfind('/');
  if (slash != std::string::npos) XdgPaths::makeDirs(path_.substr(0, slash));
  try {
    // Text that is not valid UTF-8 is written with replacement characters; dump() would otherwise
    // throw, and one bad string would block saving the whole object.
    AtomicFile::write(path_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } catch (const std::exception& e) {
    // Reported once per run of failures.
    if (!saveFailing_ && report_) report_("prefs: could not save " + path_ + ": " + e.what());
    saveFailing_ = true;
    return false;
  }
  if (saveFailing_ && report_) report_("prefs: saved " + path_ + " again");
  saveFailing_ = false;
  return true;
}

std::optional<nlohmann::json> Prefs::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<nlohmann::json> Prefs::getShaped(const std::string& key, bool (*fits)(const nlohmann::json&),
                                               const char* shape) const {
  std::lock_guard lock(mu_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (fits(*it)) return *it;
  // insert() yields true only for a key not seen before, so a second misshapen read of it stays
  // quiet.
  if (misshapen_.insert(key).second && report_) {
    report_("prefs: " + key + " holds " + typeName(*it) + ", not " + shape + "; using the default");
  }
  return std::nullopt;
}

std::optional<std::string> Prefs::getString(const std::string& key) const {
  auto v = getShaped(key, [](const nlohmann::json& j) { return j.is_string(); }, "a text");
  if (v) return v->get<std::string>();
  return std::nullopt;
}

bool Prefs::getBool(const std::string& key) const {
  auto v = getShaped(key, [](const nlohmann::json& j) { return j.is_boolean(); }, "true or false");
  return v && v->get<bool>();
}

std::optional<double> Prefs::getNumber(const std::string& key) const {
  auto v = getShaped(key, [](const nlohmann::json& j) { return j.is_number(); }, "a number");
  if (v) return v->get<double>();
  return std::nullopt;
}

bool Prefs::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  // Loading comes first because saving without the stored keys in values_ would replace the file
  // with this key alone.
  loadLocked();
  values_[key] = std::move(value);
  return saveLocked();
}

bool Prefs::setIfSaved(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  loadLocked();
  const auto it = values_.find(key);
  std::optional<nlohmann::json> before;
  // Stays empty only when the key was absent, so the rollback can tell that from a stored null and
  // erase the key rather than write a null.
  if (it != values_.end()) before = *it;
  values_[key] = std::move(value);
  if (saveLocked()) return true;
  if (before) {
    values_[key] = std::move(*before);
  } else {
    values_.erase(key);
  }
  return false;
}

bool Prefs::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  loadLocked();
  // An absent key counts as success without touching the file. When the save fails, the key is
  // still gone from memory.
  return values_.erase(key) == 0 || saveLocked();
}

}  // namespace tavix

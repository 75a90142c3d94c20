#pragma once
// The preferences store: one JSON object per suite, kept in a file, written
// atomically on every change. Thread-safe. Values are JSON values (strings,
// numbers, booleans, objects).

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix {

class Prefs {
 public:
  // A store kept in the given file. A file that is missing or not a JSON
  // object reads as empty.
  explicit Prefs(std::string path);

  // The file of the standard store, or of a suite; a suite whose name cannot
  // be a file name gives none.
  static std::string standardPath();
  static std::optional<std::string> suitePath(const std::string& suite);

  std::optional<nlohmann::json> get(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  bool getBool(const std::string& key) const;  // false unless a stored true
  std::optional<double> getNumber(const std::string& key) const;

  void set(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);

  const std::string& path() const { return path_; }

 private:
  void loadLocked() const;
  void saveLocked();

  std::string path_;
  mutable std::mutex mu_;
  mutable bool loaded_ = false;
  mutable nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace tavix

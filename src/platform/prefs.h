#pragma once
// The preferences store: one JSON object per suite, kept in a file, written
// atomically on every change. Thread-safe. Values are JSON values (strings,
// numbers, booleans, objects).
//
// Settings are never lost silently: a file that cannot be read as a JSON
// object (truncated, garbage, a directory, a FIFO) is moved aside with a time
// stamp before the store starts empty, and a failed save is reported. A
// value given to set() stays in memory for this run even when it could not
// be saved; one given to setIfSaved() is kept only together with the file.
//
// A stored value is used only in the shape its reader asks for: one of
// another shape (a hand edit, another version's file) reads as absent, and
// is reported once per key, never thrown.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace tavix {

class Prefs {
 public:
  // Receives one log line for each problem with the file.
  using Reporter = std::function<void(const std::string& line)>;

  // A store kept in the given file. A missing file reads as empty; a damaged
  // one is moved aside and reported.
  explicit Prefs(std::string path, Reporter report = {});

  // The file of the standard store, or of a suite; a suite whose name cannot
  // be a file name gives none.
  static std::string standardPath();
  static std::optional<std::string> suitePath(const std::string& suite);

  // The stored value whatever its shape.
  std::optional<nlohmann::json> get(const std::string& key) const;
  // The stored value when `fits` takes it; one it does not take reads as
  // absent and is reported once per key as not being `shape` ("a number").
  std::optional<nlohmann::json> getShaped(const std::string& key, bool (*fits)(const nlohmann::json&),
                                          const char* shape) const;
  std::optional<std::string> getString(const std::string& key) const;
  bool getBool(const std::string& key) const;  // false unless a stored true
  std::optional<double> getNumber(const std::string& key) const;

  // False when the change could not be saved (it is kept in memory).
  bool set(const std::string& key, nlohmann::json value);
  // False when the change could not be saved; the store then holds what it
  // held before, so no later save writes the refused value.
  bool setIfSaved(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);

  const std::string& path() const { return path_; }

 private:
  void loadLocked() const;
  void keepAsideLocked(const std::string& reason) const;
  bool saveLocked();

  std::string path_;
  Reporter report_;
  bool saveFailing_ = false;
  mutable std::mutex mu_;
  mutable bool loaded_ = false;
  mutable nlohmann::json values_ = nlohmann::json::object();
  mutable std::set<std::string> misshapen_;  // keys already reported
};

}  // namespace tavix

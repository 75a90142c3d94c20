#pragma once
// The model of the data folder: which data names exist, the newest file of
// each, a cache of their parsed content with one status sentence per name,
// the snapshot the page receives, and the read-modify-write that edits a
// file only while it still holds what was read, so the user's assistant,
// writing the same files, never loses a write.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hud_crypto.h"
#include "platform/file_stamp.h"

namespace tavix {

class DataStore {
 public:
  explicit DataStore(std::string folder);

  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // The data folder. Setting a different path forgets the cache and the
  // remembered file stamps.
  std::string folder() const;
  void setFolder(const std::string& folder);

  // The key for ".enc" files. Every assignment forgets the remembered stamps,
  // so the next refresh reads every file again.
  std::optional<SymmetricKey> key() const;
  void setKey(const std::optional<SymmetricKey>& key);

  std::map<std::string, nlohmann::json> cache() const;
  std::map<std::string, std::string> status() const;

  // Data names of the add-on panels.
  std::vector<std::string> extraNames() const;
  void setExtraNames(std::vector<std::string> names);

  // Built-in names, then add-on names, then the businesses' names.
  std::vector<std::string> names() const;

  // The file that currently holds a data name, if any.
  std::optional<std::string> newest(const std::string& name) const;

  // Re-reads changed files (all files when forced) and returns the names
  // whose content or status changed, in the order of names().
  std::vector<std::string> refresh(bool force);

  // The page's view: every name (or only the given ones) with its content or
  // null, plus "status"; the full form adds "folder" and "locked".
  nlohmann::json snapshot(const std::optional<std::vector<std::string>>& only = std::nullopt) const;

  // Edits the top-level object of a data name's file. The edit returns a
  // sentence to refuse (nothing is written) or nothing to write. Returns a
  // user-facing sentence on failure, nothing on success.
  using Edit = std::function<std::optional<std::string>(nlohmann::json& document)>;
  std::optional<std::string> mutate(const std::string& name, const Edit& edit);

  // Writes the dashboard brief into brief/ (encrypted when the to-do file
  // is). Returns (error sentence, encrypted).
  std::pair<std::optional<std::string>, bool> writeBrief(const std::string& markdown);

  // Makes the folder ready (data_store_prepare.cpp): creates it only when
  // allowed, then the panel folders, the guides, the welcome to-do list and
  // the seeds below. Never replaces a file of the user or the assistant.
  void prepare(bool allowCreate);
  void seedExamples();
  void seedBriefs();  // the shipped briefs into agent-briefs/
  void seedManual();  // the shipped manual as TAVIX-README.md

  // The add-on panel definitions of panels/, in file-name order
  // (panel_defs.cpp). Sets extraNames to their "data" names.
  std::vector<nlohmann::json> loadPanelDefs();
  static bool isEnableRequest(std::string_view fileName);

  // How many data files have been read so far (for tests and benchmarks).
  std::uint64_t filesRead() const { return filesRead_.load(); }

 private:
  struct Found {
    std::string path;
    FileStamp stamp;
  };
  struct Content {
    std::string bytes;
    FileStamp stamp;  // of the file the bytes came from
  };

  std::optional<Found> locate(const std::string& name) const;
  Content readFile(const std::string& path);
  // Decrypts ".enc" content; throws AppError when there is no key.
  std::string plainText(const std::string& path, std::string bytes, const char* lockedSentence) const;

  // Guards folder_, key_ and extraNames_ only; never held while taking mu_.
  mutable std::mutex fieldMu_;
  std::string folder_;
  std::optional<SymmetricKey> key_;
  std::vector<std::string> extraNames_;

  // The store's lock: held for the whole of every operation on the cache.
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> cache_;
  std::map<std::string, std::string> status_;
  std::map<std::string, FileStamp> seen_;

  std::atomic<std::uint64_t> filesRead_{0};
};

}  // namespace tavix

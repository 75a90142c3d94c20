#pragma once
// The model of the data folder: which data names exist, the newest file of
// each, a cache of their parsed content with one status sentence per name,
// the snapshot the page receives, and the read-modify-write that edits a
// file only while it still holds what was read, so the user's assistant,
// writing the same files, never loses a write.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/compact_json.h"
#include "core/hud_crypto.h"
#include "core/refusal.h"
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

  // The cached content, parsed again (a copy: for tests and checks).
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
  // The same as compact JSON text with keys sorted (as the page receives
  // it), between `before` and `after`: one string of exactly that size,
  // written straight from the cache, which holds each file's content in
  // that form.
  std::string snapshotText(const std::optional<std::vector<std::string>>& only, std::string_view before = {},
                           std::string_view after = {}) const;

  // Edits the top-level object of a data name's file. The edit returns a
  // sentence to refuse (nothing is written) or nothing to write. Returns a
  // user-facing sentence on failure, nothing on success.
  using Edit = std::function<Refusal(nlohmann::json& document)>;
  Refusal mutate(const std::string& name, const Edit& edit);

  // Writes the dashboard brief into brief/ (encrypted when the to-do file
  // is). Returns (error sentence, encrypted).
  std::pair<Refusal, bool> writeBrief(const std::string& markdown);

  // The to-do list (todo_boxes.cpp, todos.cpp). The boxes of the matrix
  // layout, in display order; "do-first" holds the urgent items.
  static constexpr std::array<std::string_view, 4> todoBoxes{"do-first", "schedule", "delegate", "park"};
  // True when the settings record puts the to-do panel in matrix layout;
  // without an argument, the current settings.
  static bool todoMatrixOn(const nlohmann::json& settings);
  static bool todoMatrixOn();
  static std::string todoBoxOf(const nlohmann::json& item);
  static bool todoIsUrgent(const nlohmann::json& item, bool matrix);

  // Each returns a user-facing sentence when it refuses or fails, nothing
  // when the to-do file was written. Adding and ticking answer in words of
  // their own; the others answer as mutate() does for "todos".
  Refusal addTodo(const std::string& text, const std::string& notes, const std::string& venture,
                                     bool urgent, const std::string& box, const std::string& owner);
  Refusal applyTodo(const std::string& id, const std::string& act);
  // An absent box or owner leaves the item's own alone.
  Refusal editTodo(const std::string& id, const std::string& text, const std::string& notes,
                                      const std::string& venture, const std::optional<std::string>& box,
                                      const std::optional<std::string>& owner);
  Refusal moveTodo(const std::string& id, const std::string& box);
  Refusal swapTodos(const std::string& a, const std::string& b);
  // An empty box leaves the item's box alone.
  Refusal placeTodo(const std::string& id, const std::string& box,
                                       const std::vector<std::string>& ids);
  Refusal reorderTodos(const std::vector<std::string>& ids);

  // Project boards and the deleted-panel slot (boards.cpp). Board results
  // are {"id", ..., "ok": true}, or {"needsConfirm": true, "id", "message"}
  // when an existing board file would be replaced without leave.
  struct BoardResult {
    nlohmann::json result;              // empty on failure
    Refusal error;  // the sentence on failure
  };
  struct RestoredPanel {
    std::optional<std::string> id, title;
    Refusal error;
  };
  static constexpr std::string_view deletedSlotName = ".deleted-panel";
  static const std::set<std::string>& reservedBoardIds();
  // Lower-cased, diacritics folded, letters and numbers kept, runs of
  // blanks, "-" and "_" made one "-"; at most 40 characters; never empty.
  static std::string slugifyBoardId(std::string_view title);
  std::string uniqueBoardId(std::string_view title);
  std::string deletedSlotURL() const;
  BoardResult createProjectsBoard(const std::string& title, const std::optional<std::string>& description,
                                  const std::optional<nlohmann::json>& projects, bool force);
  BoardResult saveProjectsBoard(const std::string& id, const nlohmann::json& projects, bool force);
  Refusal deleteProjectsBoard(const std::string& id);
  std::optional<nlohmann::json> deletedPanelInfo() const;
  RestoredPanel restoreDeletedPanel();

  // Suppliers (suppliers.cpp): (the supplier's name, the failure sentence).
  std::pair<std::optional<std::string>, Refusal> deleteSupplier(const std::string& id);
  std::pair<std::optional<std::string>, Refusal> restoreSupplier(const std::string& id);

  // Ticks a task of a board or an item of the checklist (ticks.cpp).
  Refusal tickProject(const std::string& source, const std::string& projectId,
                                         const std::string& catId, const std::string& taskId, std::int64_t gi,
                                         std::int64_t ii, const std::string& title, bool done);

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

  // One pass over the enable-request files of panels/ (enable_requests.cpp).
  // Lists keep the order of first mention, without repeats.
  struct EnableRequests {
    std::vector<std::pair<std::string, std::string>> enable;  // (id, title) to switch on
    std::vector<std::string> unknown;                         // ids without a definition
    std::vector<std::string> requestedBy;
    std::vector<std::string> handled;                // files consumed (and deleted)
    std::vector<std::string> waiting;                // files left for a later pass
    std::map<std::string, double> undeletable;       // file -> mtime, seconds since 1970
  };
  static constexpr std::string_view enableRequestPrefix = "enable-request";
  static constexpr double enableRequestWaitSeconds = 120.0;
  // skip: file name -> mtime of files already dealt with; such a file is
  // neither reported nor touched while its mtime is unchanged.
  EnableRequests takeEnableRequests(std::chrono::system_clock::time_point now,
                                    const std::map<std::string, double>& skip);

  // How many data files have been read so far (for tests and benchmarks).
  std::uint64_t filesRead() const { return filesRead_.load(); }

 private:
  struct Found {
    std::string path;
    FileStamp stamp;
    bool unreadable = false;  // path is a folder that exists but cannot be listed
  };
  struct Content {
    std::string bytes;  // the file's (readFile) or its compact JSON text (readCompact)
    FileStamp stamp;    // of the file the bytes came from
  };

  std::optional<Found> locate(const std::string& name) const;
  Content readFile(const std::string& path);
  // The file's content as compact JSON text, decrypted where need be.
  Content readCompact(const std::string& path);
  // Decrypts ".enc" content; throws AppError when there is no key.
  std::string plainText(const std::string& path, std::string bytes, const char* lockedSentence) const;

  // What one read-modify-write says: its refusals, its failure sentence and
  // its log lines. mutate() names the data name; adding and ticking a to-do
  // have words of their own.
  struct EditWords {
    std::string noFile;
    std::string notObject;
    std::string saveFailed;
    std::string failedLog;  // logged before the error's description
    std::function<std::string(std::string_view fileName)> savedLog;
  };
  Refusal readModifyWrite(const std::string& name, const EditWords& words, const Edit& edit);
  // The same with the document as its compact text (core/compact_json.h),
  // for an edit that needs no tree of it: a large list is never held as one.
  // The edit gives its changes as splices of that text.
  using TextEdit = std::function<Refusal(const std::string& compact, CompactJson::Splices& edits)>;
  Refusal readModifyWriteText(const std::string& name, const EditWords& words, const TextEdit& edit);
  // Both: `change` makes the new file's text from the text read (the file's
  // own, or its compact text when `compact`), `expected` its likely size.
  using Change = std::function<Refusal(const std::string& text, std::size_t expected, std::string& out)>;
  Refusal rewrite(const std::string& name, const EditWords& words, bool compact, const Change& change);
  // What the file holds now (decrypted with the key when given), or none
  // when it cannot be read.
  std::optional<nlohmann::json> readDocument(const std::string& path, const std::optional<SymmetricKey>& key);
  // Forgets the remembered stamp of a data name, so the next refresh reads it.
  void forgetSeen(const std::string& name);
  // The store never writes a file its own reader would refuse: the sentence
  // (logged) when `bytes` are over the read limit, nothing otherwise.
  static Refusal tooLargeToWrite(std::string_view fileName, std::size_t bytes);

  // Guards folder_, key_ and extraNames_ only; never held while taking mu_.
  mutable std::mutex fieldMu_;
  std::string folder_;
  std::optional<SymmetricKey> key_;
  std::vector<std::string> extraNames_;

  // The store's lock: held for the whole of every operation on the cache.
  mutable std::mutex mu_;
  std::map<std::string, std::string> cache_;  // name -> content as compact JSON text, keys sorted
  std::map<std::string, std::string> status_;
  std::map<std::string, FileStamp> seen_;
  std::set<std::string> decrypted_;  // names whose cached content came from an ".enc" file

  std::atomic<std::uint64_t> filesRead_{0};
};

}  // namespace tavix

#include "store/data_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/app_error.h"
#include "core/config.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/atomic_file.h"
#include "platform/memory.h"
#include "platform/xdg_paths.h"
#include "store/brief_files.h"
#include "store/copy_name.h"
#include "store/holds_edit.h"

namespace tavix {
namespace {

constexpr const char* kRefreshLocked = "locked: enter the HUD password in Settings";
constexpr const char* kEditLocked = "Locked. Enter the password in Settings.";
constexpr const char* kBriefLocked = "locked: enter the password in Settings";
constexpr const char* kChanged = "The list changed a moment ago. Try again.";
constexpr const char* kSaveFailed = "Couldn't save the change.";
constexpr std::size_t kLargeDocument = 4u << 20;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The directories to search for a name and the file base, or none when the
// name can never match a file.
struct SearchPlan {
  std::vector<std::string> dirs;
  std::string base;
};

std::optional<SearchPlan> planFor(const std::string& root, const std::string& name) {
  if (name.find('/') == std::string::npos || name.front() == '/' || name.find("..") != std::string::npos) {
    // A base holding "/" can never equal a file name, so such names match nothing.
    if (name.find('/') != std::string::npos) return std::nullopt;
    return SearchPlan{{XdgPaths::join(root, Config::folder(name)), root}, name};
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = name.find('/', start);
    const auto piece = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  return SearchPlan{{XdgPaths::join(root, pieces[0])}, pieces[1]};
}

}  // namespace

DataStore::DataStore(std::string folder) : folder_(std::move(folder)) {}

std::string DataStore::folder() const {
  std::lock_guard lock(fieldMu_);
  return folder_;
}

void DataStore::setFolder(const std::string& folder) {
  std::lock_guard lock(mu_);
  {
    std::lock_guard fields(fieldMu_);
    if (folder == folder_) return;
    folder_ = folder;
  }
  seen_.clear();
  cache_.clear();
  decrypted_.clear();
}

std::optional<SymmetricKey> DataStore::key() const {
  std::lock_guard lock(fieldMu_);
  return key_;
}

void DataStore::setKey(const std::optional<SymmetricKey>& key) {
  std::lock_guard lock(mu_);
  {
    std::lock_guard fields(fieldMu_);
    key_ = key;
  }
  seen_.clear();
  if (!key) {
    // Forgetting the password forgets what it opened.
    for (const auto& name : decrypted_) cache_.erase(name);
    decrypted_.clear();
  }
}

std::map<std::string, nlohmann::json> DataStore::cache() const {
  std::lock_guard lock(mu_);
  std::map<std::string, nlohmann::json> out;
  for (const auto& [name, text] : cache_) out.emplace(name, JsonText::parse(text));
  return out;
}

std::map<std::string, std::string> DataStore::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::vector<std::string> DataStore::extraNames() const {
  std::lock_guard lock(fieldMu_);
  return extraNames_;
}

void DataStore::setExtraNames(std::vector<std::string> names) {
  std::lock_guard lock(fieldMu_);
  extraNames_ = std::move(names);
}

std::vector<std::string> DataStore::names() const {
  std::vector<std::string> out = Config::dataNames();
  for (const auto& extra : extraNames()) {
    if (!Config::isBuiltInName(extra)) out.push_back(extra);
  }
  for (auto& business : Config::businessDataNames()) {
    if (std::find(out.begin(), out.end(), business) == out.end()) out.push_back(std::move(business));
  }
  return out;
}

std::optional<DataStore::Found> DataStore::locate(const std::string& name) const {
  const auto plan = planFor(folder(), name);
  if (!plan) return std::nullopt;
  std::optional<Found> unreadable;
  for (const auto& dir : plan->dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      // A folder that exists but cannot be listed may hold the file: it is
      // reported as unreadable, not as missing, unless a later folder has it.
      if (errno != ENOENT && errno != ENOTDIR && !unreadable) unreadable = Found{dir, {}, true};
      continue;
    }
    std::optional<Found> best;
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view fileName = entry->d_name;
      if (fileName.front() == '.' || !CopyName::matches(fileName, plan->base, ".json")) continue;
      std::string path = dir + "/" + std::string(fileName);
      // A file whose time cannot be read counts as the oldest.
      FileStamp stamp = FileStamp::ofPath(path).value_or(FileStamp{0, 0, 0, INT64_MIN});
      if (!best || stamp.mtimeNs > best->stamp.mtimeNs) best = Found{std::move(path), stamp};
    }
    ::closedir(d);
    if (best) return best;
  }
  return unreadable;
}

std::optional<std::string> DataStore::newest(const std::string& name) const {
  auto found = locate(name);
  if (!found || found->unreadable) return std::nullopt;
  return found->path;
}

DataStore::Content DataStore::readFile(const std::string& path) {
  struct stat st {};
  std::string bytes = JsonText::readFileOrThrow(path, JsonText::maxFileBytes, &st);
  filesRead_.fetch_add(1);
  return Content{std::move(bytes), FileStamp::of(st)};
}

DataStore::Content DataStore::readCompact(const std::string& path) {
  if (CopyName::isEncrypted(path)) {
    Content content = readFile(path);
    content.bytes = JsonText::compactText(plainText(path, std::move(content.bytes), kRefreshLocked));
    return content;
  }
  // A plain file is parsed as it is read, so its text is never held whole.
  // It counts as read once it is open and within the limit, whatever its
  // content turns out to be.
  struct stat st {};
  struct Count {
    const struct stat& st;
    std::atomic<std::uint64_t>& reads;
    ~Count() {
      if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= JsonText::maxFileBytes) reads.fetch_add(1);
    }
  } count{st, filesRead_};
  std::string text = JsonText::compactFile(path, JsonText::maxFileBytes, &st);
  return Content{std::move(text), FileStamp::of(st)};
}

std::string DataStore::plainText(const std::string& path, std::string bytes, const char* lockedSentence) const {
  if (!CopyName::isEncrypted(path)) return bytes;
  const auto k = key();
  if (!k) throw AppError(lockedSentence);
  return HudCrypto::open(bytes, *k);
}

std::vector<std::string> DataStore::refresh(bool force) {
  std::lock_guard lock(mu_);
  const std::vector<std::string> all = names();
  if (!exists(folder())) {
    for (const auto& name : all) {
      status_[name] = "Data folder not found";
      seen_.erase(name);
    }
    return all;
  }

  std::vector<std::string> changed;
  for (const auto& name : all) {
    const auto found = locate(name);
    if (!found) {
      seen_.erase(name);
      auto it = status_.find(name);
      if (it != status_.end() && it->second == "missing") continue;
      status_[name] = "missing";
      cache_.erase(name);
      decrypted_.erase(name);
      changed.push_back(name);
      continue;
    }
    if (!force) {
      auto it = seen_.find(name);
      if (it != seen_.end() && it->second == found->stamp) continue;
    }

    const std::string couldNotRead = "could not read " + std::string(CopyName::fileName(found->path));
    std::string message;
    try {
      if (found->unreadable) throw std::runtime_error("folder cannot be listed");
      // Kept as the page receives it.
      Content content = readCompact(found->path);
      std::string& compact = content.bytes;
      if (compact.starts_with('{') || compact.starts_with('[')) {
        if (CopyName::isEncrypted(found->path)) {
          decrypted_.insert(name);
        } else {
          decrypted_.erase(name);
        }
        cache_[name] = std::move(compact);
        status_[name] = "ok";
        seen_[name] = content.stamp;
        changed.push_back(name);
        continue;
      }
      message = couldNotRead;
    } catch (const AppError& e) {
      message = e.description();
    } catch (const JsonText::OverLimit& e) {
      message = couldNotRead + ": " + e.what();  // the user can act on a limit, so it is named
    } catch (const std::exception&) {
      message = couldNotRead;
    }
    // A name that is not "ok" keeps no stamp, so the next refresh tries it again.
    seen_.erase(name);
    auto it = status_.find(name);
    if (it == status_.end() || it->second != message) changed.push_back(name);
    status_[name] = message;
    log("data: " + name + ": " + message);
  }
  return changed;
}

nlohmann::json DataStore::snapshot(const std::optional<std::vector<std::string>>& only) const {
  // The cache's own text, checked when its file was read; the snapshot
  // nests it one level deeper than the readers' limit allows.
  return nlohmann::json::parse(snapshotText(only));
}

std::string DataStore::snapshotText(const std::optional<std::vector<std::string>>& only, std::string_view before,
                                    std::string_view after) const {
  std::lock_guard lock(mu_);
  // The members as one JSON object holds them: in key order, a later one
  // replacing an earlier one of the same key ("status" goes last, so it
  // stands even over a data name of that name). Values point into the
  // cache, or into the few texts made here.
  std::map<std::string, std::string_view> members;
  const std::vector<std::string> keys = only ? *only : names();
  for (const auto& key : keys) {
    auto it = cache_.find(key);
    members[key] = it != cache_.end() ? std::string_view(it->second) : "null";
  }
  nlohmann::json statuses = nlohmann::json::object();
  if (only) {
    for (const auto& key : *only) {
      if (auto it = status_.find(key); it != status_.end()) statuses[key] = it->second;
    }
  }
  std::string folderText;
  if (!only) {
    for (const auto& [key, value] : status_) statuses[key] = value;
    folderText = JsonText::compact(folder());
    members["folder"] = folderText;
    members["locked"] = key() ? "false" : "true";
  }
  const std::string statusText = JsonText::compact(statuses);
  members["status"] = statusText;

  std::vector<std::string> keyTexts;
  keyTexts.reserve(members.size());
  std::size_t size = before.size() + 2 + after.size();
  for (const auto& [key, value] : members) {
    keyTexts.push_back(JsonText::compact(key));
    size += keyTexts.back().size() + 1 + value.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += before;
  out += '{';
  std::size_t i = 0;
  for (const auto& [key, value] : members) {
    if (i) out += ',';
    out += keyTexts[i++];
    out += ':';
    out += value;
  }
  out += '}';
  out += after;
  return out;
}

Refusal DataStore::mutate(const std::string& name, const Edit& edit) {
  const EditWords words{
      .noFile = "No " + name + " file in the data folder.",
      .notObject = "Couldn't read the " + name + " file.",
      .saveFailed = kSaveFailed,
      .failedLog = name + ": save failed: ",
      .savedLog = [&name](std::string_view fileName) { return name + ": saved to " + std::string(fileName); },
  };
  return readModifyWrite(name, words, edit);
}

Refusal DataStore::readModifyWrite(const std::string& name, const EditWords& words, const Edit& edit) {
  return rewrite(name, words, false, [&](const std::string& text, std::size_t expected, std::string& out) -> Refusal {
    nlohmann::json document = JsonText::parse(text);
    if (!document.is_object()) return words.notObject;
    if (auto refusal = edit(document)) return refusal;
    out = JsonText::pretty(document, expected);
    return std::nullopt;
  });
}

Refusal DataStore::readModifyWriteText(const std::string& name, const EditWords& words, const TextEdit& edit) {
  return rewrite(name, words, true, [&](const std::string& text, std::size_t expected, std::string& out) -> Refusal {
    if (!text.starts_with('{')) return words.notObject;
    CompactJson::Splices edits;
    if (auto refusal = edit(text, edits)) return refusal;
    out = CompactJson::pretty(text, edits, expected);
    return std::nullopt;
  });
}

Refusal DataStore::rewrite(const std::string& name, const EditWords& words, bool compact, const Change& change) {
  std::lock_guard lock(mu_);
  const auto found = locate(name);
  if (!found) return words.noFile;
  const bool encrypted = CopyName::isEncrypted(found->path);
  const auto k = key();
  if (encrypted && !k) return std::string(kEditLocked);

  auto saveFailed = [&](const std::string& description) -> Refusal {
    log(words.failedLog + description);
    return words.saveFailed;
  };
  try {
    // The text read is kept (and the sealed file's bytes let go): an
    // outside write that takes our place is compared with it.
    std::string text;
    FileStamp stamp;
    std::size_t expected = 0;
    if (compact) {
      // Read as the page receives it, the file's own text never held whole.
      // Written back indented: indents make it up to about twice as large.
      Content content = readCompact(found->path);
      text = std::move(content.bytes);
      stamp = content.stamp;
      expected = text.size() * 2;
    } else {
      Content content = readFile(found->path);
      // A large document's tree takes several times its text: the pools give
      // back what earlier work freed first.
      if (content.bytes.size() >= kLargeDocument) Memory::giveBack();
      // Written back indented, about as large as the file, or a third larger
      // when it was written without indents.
      expected = content.bytes.size() * 3 / 2;
      text = encrypted ? HudCrypto::open(content.bytes, *k) : std::move(content.bytes);
      stamp = content.stamp;
    }
    std::string bytes;
    if (auto refusal = change(text, expected, bytes)) return refusal;
    if (encrypted) bytes = HudCrypto::seal(bytes, *k);
    if (auto refusal = tooLargeToWrite(CopyName::fileName(found->path), bytes.size())) return refusal;
    switch (AtomicFile::replaceIfUnchanged(found->path, bytes, stamp)) {
      case AtomicFile::Outcome::written:
        break;
      case AtomicFile::Outcome::changed:
        return std::string(kChanged);
      case AtomicFile::Outcome::superseded: {
        // An outside write took the place of ours in the moment it stood:
        // the edit landed only when that write was built on ours.
        const auto now = readDocument(found->path, encrypted ? k : std::nullopt);
        if (!now) return std::string(kChanged);
        const nlohmann::json written = JsonText::parse(encrypted ? HudCrypto::open(bytes, *k) : bytes);
        if (!holdsEdit(JsonText::parse(text), written, *now)) return std::string(kChanged);
        break;
      }
    }
  } catch (const std::exception& e) {
    return saveFailed(e.what());
  }
  seen_.erase(name);
  log(words.savedLog(CopyName::fileName(found->path)));
  return std::nullopt;
}

std::optional<nlohmann::json> DataStore::readDocument(const std::string& path,
                                                       const std::optional<SymmetricKey>& key) {
  try {
    Content content = readFile(path);
    return JsonText::parse(key ? HudCrypto::open(content.bytes, *key) : content.bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Refusal DataStore::tooLargeToWrite(std::string_view fileName, std::size_t bytes) {
  if (bytes <= JsonText::maxFileBytes) return std::nullopt;
  log("data: " + std::string(fileName) + " not saved: " + std::to_string(bytes) + " bytes would be " +
      CheckedJson::tooLargePhrase(JsonText::maxFileBytes));
  return "That would make " + std::string(fileName) + " too large to read back (over " +
         std::to_string(JsonText::maxFileBytes >> 20) + " MiB), so nothing was saved.";
}

std::pair<Refusal, bool> DataStore::writeBrief(const std::string& markdown) {
  std::lock_guard lock(mu_);
  const std::string dir = XdgPaths::join(folder(), "brief");
  XdgPaths::makeDirs(dir);
  const auto todos = locate("todos");
  const bool encrypted = todos && CopyName::isEncrypted(todos->path);
  const auto k = key();
  if (encrypted && !k) return {std::string(kBriefLocked), true};
  try {
    const std::string bytes = encrypted ? HudCrypto::seal(markdown, *k) : markdown;
    AtomicFile::write(dir + (encrypted ? "/dideruvod.md.enc" : "/dideruvod.md"), bytes);
  } catch (const std::exception& e) {
    return {std::string(e.what()), encrypted};
  }
  BriefFiles::tidy(dir);
  return {std::nullopt, encrypted};
}

}  // namespace tavix

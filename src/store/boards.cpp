// Project boards: add-on panels of type "projects" with a board file of
// their own, created and saved here, and deleted into a one-place trash in
// the data folder (the deleted-panel slot) from which the last deleted
// panel can be brought back.

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/config.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"
#include "store/clean_id.h"
#include "store/copy_name.h"
#include "store/data_store.h"

namespace tavix {
namespace {

constexpr std::size_t kMaxSlugLength = 40;
constexpr const char* kStagingName = ".deleted-panel.new";
constexpr const char* kSlotRecord = "slot.json";
constexpr const char* kDefaultDescription = "Project board — same layout as Projects, separate file";
constexpr const char* kSlotNote =
    "Written by Tavix: the last deleted panel, restorable from Settings > Panels. Replaced by the next panel "
    "deletion.";
constexpr const char* kCantDelete = "That panel can't be deleted.";
constexpr const char* kNotAllowed = "That board id isn't allowed.";
constexpr const char* kEditLocked = "Locked. Enter the password in Settings.";

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string asciiLower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Folders that the dashboard itself keeps in the data folder, or that
// several panels read from: no board owns them. Kept in lower case; the
// data folder may sit on a file system that ignores case.
const std::set<std::string>& sharedFolders() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out{"panels", "agent-briefs", "brief", std::string(DataStore::deletedSlotName), kStagingName};
    for (const auto& p : Config::panelFolders) {
      out.insert(asciiLower(std::string(p.name)));
      out.insert(asciiLower(std::string(p.folder)));
    }
    for (const auto& p : Config::alsoWatchPaths) out.insert(asciiLower(Config::folder(p)));
    for (const auto& f : Config::extraFolders) out.insert(asciiLower(std::string(f)));
    return out;
  }();
  return names;
}

bool isShared(const std::string& name) { return sharedFolders().contains(asciiLower(name)); }

// A data name that is never a board's own folder, whatever a definition says.
bool neverMoved(const std::string& data) {
  return data.empty() || DataStore::reservedBoardIds().contains(data) || isShared(data);
}

void moveItem(const std::string& from, const std::string& to) {
  if (!AtomicFile::rename(from, to)) {
    throw std::system_error(errno, std::generic_category(), "move " + from + " to " + to);
  }
}

void makeFolder(const std::string& path) {
  if (!XdgPaths::makeDirs(path)) throw std::system_error(errno, std::generic_category(), "create " + path);
}

// Makes way for a new staging folder. What a deletion leaves there is at
// most its record and an empty "panels" folder; anything more is a panel
// that was never put back, and it is not thrown away.
void clearStaging(const std::string& staging) {
  if (!exists(staging)) return;
  const std::string panels = staging + "/panels";
  if (DIR* d = ::opendir(staging.c_str())) {
    bool holdsPanel = false;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || name == kSlotRecord) continue;
      if (name != "panels" || !isFolder(panels) || !AtomicFile::remove(panels)) holdsPanel = true;
    }
    ::closedir(d);
    if (holdsPanel) throw std::runtime_error(std::string(kStagingName) + " still holds an earlier deleted panel");
  }
  AtomicFile::remove(staging + "/" + kSlotRecord);
  if (!AtomicFile::remove(staging)) throw std::system_error(errno, std::generic_category(), "remove " + staging);
}

// Moves back what a failed deletion took, newest move first, and takes the
// staging folder away again when nothing is left in it.
void putBack(const std::vector<std::pair<std::string, std::string>>& moved, const std::string& staging) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    if (!AtomicFile::rename(it->second, it->first)) {
      log("boards: couldn't put back " + it->first + ": " + std::strerror(errno));
    }
  }
  AtomicFile::remove(staging + "/" + kSlotRecord);
  AtomicFile::remove(staging + "/panels");
  AtomicFile::remove(staging);
}

nlohmann::json confirmAnswer(const std::string& id, const std::string& message) {
  return {{"needsConfirm", true}, {"id", id}, {"message", message}};
}

}  // namespace

const std::set<std::string>& DataStore::reservedBoardIds() {
  static const std::set<std::string> ids{
      "checklist", "todos",     "suppliers",    "shopify",  "upnext", "meta",         "usage",
      "calendar",  "projects",  "kp-checklist", "panels",   "brief",  "agent-briefs", "settings",
      "profile",   "signature", "cash",         "meta-ads", "email",  "websales",     "enable-request"};
  return ids;
}

std::string DataStore::slugifyBoardId(std::string_view title) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
  // The root locale: the same slug whatever language the session runs in.
  text.toLower(icu::Locale::getRoot());

  // Diacritics folded away: decompose, drop the non-spacing marks, compose.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::unique_ptr<icu::BreakIterator> chars(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return "board";
  const icu::UnicodeString decomposed = nfd->normalize(text, status);
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
  }
  const icu::UnicodeString folded = nfc->normalize(bare, status);
  if (U_FAILURE(status)) return "board";

  // One user-perceived character at a time.
  icu::UnicodeString slug;
  chars->setText(folded);
  for (int32_t start = chars->first(), end = chars->next(); end != icu::BreakIterator::DONE;
       start = end, end = chars->next()) {
    const UChar32 first = folded.char32At(start);
    if (U_GET_GC_MASK(first) & (U_GC_L_MASK | U_GC_N_MASK)) {
      slug.append(folded, start, end - start);
    } else if (end - start == 1 && (first == ' ' || first == '-' || first == '_')) {
      if (slug.isEmpty() || slug.charAt(slug.length() - 1) != u'-') slug.append(u'-');
    }
  }

  auto trimDashes = [](icu::UnicodeString& s) {
    int32_t from = 0;
    while (from < s.length() && s.charAt(from) == u'-') ++from;
    int32_t to = s.length();
    while (to > from && s.charAt(to - 1) == u'-') --to;
    s.truncate(to);
    s.remove(0, from);
  };
  trimDashes(slug);

  chars->setText(slug);
  chars->first();
  const int32_t cut = chars->next(static_cast<int32_t>(kMaxSlugLength));
  if (cut != icu::BreakIterator::DONE && cut < slug.length()) {
    slug.truncate(cut);
    trimDashes(slug);
  }

  std::string out;
  slug.toUTF8String(out);
  return out.empty() ? "board" : out;
}

std::string DataStore::uniqueBoardId(std::string_view title) {
  std::string base = slugifyBoardId(title);
  // A definition named "enable-request…" would be read as a request and deleted.
  if (isEnableRequest(base + ".json")) base = "board-" + base;

  // Taken: the ids and data names of the panels there are, the built-in data
  // names, the reserved ids and the folders no board may own.
  std::set<std::string> taken = sharedFolders();
  for (const auto& def : loadPanelDefs()) {
    taken.insert(asciiLower(Payload(def).text("id")));
    taken.insert(asciiLower(Payload(def).text("data")));
  }
  for (const auto& name : Config::dataNames()) taken.insert(asciiLower(name));
  for (const auto& id : reservedBoardIds()) taken.insert(id);

  std::string id = base;
  for (int n = 2; taken.contains(asciiLower(id)); ++n) id = base + "-" + std::to_string(n);
  return id;
}

std::string DataStore::deletedSlotURL() const { return XdgPaths::join(folder(), std::string(deletedSlotName)); }

void DataStore::forgetSeen(const std::string& name) {
  std::lock_guard lock(mu_);
  seen_.erase(name);
}

DataStore::BoardResult DataStore::createProjectsBoard(const std::string& title,
                                                      const std::optional<std::string>& description,
                                                      const std::optional<nlohmann::json>& projects, bool force) {
  const std::string name = Text::trim(title);
  if (name.empty()) return {{}, "Give the panel a title."};
  const std::string id = uniqueBoardId(name);
  const std::string root = folder();
  XdgPaths::makeDirs(XdgPaths::join(root, "panels"));
  XdgPaths::makeDirs(XdgPaths::join(root, id));

  const std::string boardFile = id + ".json";
  const std::string boardPath = root + "/" + id + "/" + boardFile;
  if (exists(boardPath) && !force) {
    return {confirmAnswer(id, "A board file for “" + id + "” already exists. Replace it?"), std::nullopt};
  }

  nlohmann::json list =
      projects && projects->is_array() && !projects->empty()
          ? *projects
          : nlohmann::json::array(
                {{{"id", "proj-" + id}, {"title", name}, {"pinned", true}, {"categories", nlohmann::json::array()}}});
  const nlohmann::json board{{"projects", std::move(list)}, {"updated", iso8601Now()}, {"updatedBy", "user"}};
  const std::string about = Text::trim(description.value_or(""));
  const nlohmann::json definition{{"id", id},
                                  {"title", name},
                                  {"type", "projects"},
                                  {"data", id},
                                  {"description", about.empty() ? kDefaultDescription : about}};
  const std::string boardBytes = JsonText::pretty(board);
  if (auto refusal = tooLargeToWrite(boardFile, boardBytes.size())) return {{}, refusal};
  try {
    AtomicFile::write(boardPath, boardBytes);
    AtomicFile::write(root + "/panels/" + id + ".json", JsonText::pretty(definition));
  } catch (const std::exception& e) {
    log(std::string("boards: create failed: ") + e.what());
    return {{}, "Couldn't create the project panel."};
  }
  forgetSeen(id);
  log("boards: created " + id + " → " + boardFile);
  return {{{"id", id}, {"title", name}, {"data", id}, {"ok", true}}, std::nullopt};
}

DataStore::BoardResult DataStore::saveProjectsBoard(const std::string& rawId, const nlohmann::json& projects,
                                                    bool force) {
  const std::string id = cleanId(rawId);
  if (id.empty() || (reservedBoardIds().contains(id) && id != "projects") || isEnableRequest(id + ".json")) {
    return {{}, kNotAllowed};
  }
  const std::string dir = XdgPaths::join(folder(), Config::folder(id));
  XdgPaths::makeDirs(dir);

  // A board kept encrypted is saved encrypted into the same file, never as a
  // plain copy beside it.
  std::string path = dir + "/" + id + ".json";
  const auto current = newest(id);
  const bool encrypted = current && CopyName::isEncrypted(*current);
  if (encrypted) path = *current;
  const auto k = key();
  if (encrypted && !k) return {{}, kEditLocked};
  if (exists(path) && !force) return {confirmAnswer(id, "Replace the existing “" + id + "” board file?"), std::nullopt};

  try {
    std::string bytes = JsonText::pretty({{"projects", projects}, {"updated", iso8601Now()}, {"updatedBy", "user"}});
    if (encrypted) bytes = HudCrypto::seal(bytes, *k);
    if (auto refusal = tooLargeToWrite(CopyName::fileName(path), bytes.size())) return {{}, refusal};
    AtomicFile::write(path, bytes);
  } catch (const std::exception&) {
    return {{}, "Couldn't save the board."};
  }
  forgetSeen(id);
  log("boards: saved " + id);
  return {{{"id", id}, {"ok", true}}, std::nullopt};
}

Refusal DataStore::deleteProjectsBoard(const std::string& rawId) {
  const std::string id = cleanId(rawId);
  if (id.empty() || reservedBoardIds().contains(id) || isEnableRequest(id + ".json")) return kCantDelete;
  const std::string root = folder();
  const std::string defPath = root + "/panels/" + id + ".json";
  const auto bytes = JsonText::readFile(defPath);
  const auto def = bytes ? JsonText::parseObject(*bytes) : std::nullopt;
  if (!def || Payload(*def).text("type") != "projects") return "Only add-on project panels can be deleted.";
  std::string data = Payload(*def).text("data");
  data = cleanId(data.empty() ? id : data);

  const std::string staging = root + "/" + kStagingName;
  const std::string slot = deletedSlotURL();
  std::vector<std::pair<std::string, std::string>> moved;  // (from, to)
  try {
    clearStaging(staging);
    makeFolder(staging + "/panels");
    moveItem(defPath, staging + "/panels/" + id + ".json");
    moved.emplace_back(defPath, staging + "/panels/" + id + ".json");

    // The data folder goes with the board only when it is the board's alone:
    // a folder of its own, not one the dashboard keeps, and not one that a
    // remaining panel reads.
    bool hasData = false;
    if (!neverMoved(data) && isFolder(root + "/" + data)) {
      bool usedElsewhere = false;
      for (const auto& other : loadPanelDefs()) {
        usedElsewhere |= asciiLower(Payload(other).text("data")) == asciiLower(data);
      }
      if (!usedElsewhere) {
        moveItem(root + "/" + data, staging + "/" + data);
        moved.emplace_back(root + "/" + data, staging + "/" + data);
        hasData = true;
      }
    }

    const nlohmann::json record{{"id", id},
                                {"title", Payload(*def).string("title").value_or(id)},
                                {"data", data},
                                {"hasData", hasData},
                                {"deletedAt", iso8601Now()},
                                {"note", kSlotNote}};
    AtomicFile::write(staging + "/" + kSlotRecord, JsonText::pretty(record));
    if (exists(slot) && !AtomicFile::removeTree(slot)) {
      throw std::system_error(errno, std::generic_category(), "remove " + slot);
    }
    moveItem(staging, slot);
  } catch (const std::exception& e) {
    log(std::string("boards: delete failed: ") + e.what());
    putBack(moved, staging);
    return "Couldn't delete that panel.";
  }
  forgetSeen(data);
  log("boards: deleted " + id + " (data " + data + ") into " + std::string(deletedSlotName));
  return std::nullopt;
}

std::optional<nlohmann::json> DataStore::deletedPanelInfo() const {
  const std::string slot = deletedSlotURL();
  const auto bytes = JsonText::readFile(slot + "/" + kSlotRecord);
  auto record = bytes ? JsonText::parseObject(*bytes) : std::nullopt;
  if (!record) return std::nullopt;
  const std::string id = cleanId(Payload(*record).text("id"));
  if (id.empty() || !exists(slot + "/panels/" + id + ".json")) return std::nullopt;
  return record;
}

DataStore::RestoredPanel DataStore::restoreDeletedPanel() {
  const auto info = deletedPanelInfo();
  if (!info) return {std::nullopt, std::nullopt, "There's no deleted panel to restore."};
  const std::string id = cleanId(Payload(*info).text("id"));
  const std::string data = cleanId(Payload(*info).string("data").value_or(id));
  const std::string title = Payload(*info).string("title").value_or(id);

  const std::string root = folder();
  const std::string slot = deletedSlotURL();
  const std::string defPath = root + "/panels/" + id + ".json";
  // Only a folder that a deletion could have moved counts as the slot's data
  // ("panels" in the slot is the definitions' own folder).
  const bool slotHasData = !neverMoved(data) && exists(slot + "/" + data);
  if (exists(defPath) || (slotHasData && exists(root + "/" + data))) {
    return {std::nullopt, std::nullopt,
            "A panel called " + id + " already exists, so the deleted one wasn't restored."};
  }
  try {
    makeFolder(root + "/panels");
    if (slotHasData) moveItem(slot + "/" + data, root + "/" + data);
    moveItem(slot + "/panels/" + id + ".json", defPath);
  } catch (const std::exception& e) {
    log(std::string("boards: restore failed: ") + e.what());
    return {std::nullopt, std::nullopt, "Couldn't restore that panel."};
  }
  AtomicFile::removeTree(slot);
  forgetSeen(data);
  log("boards: restored " + id + " (data " + data + ")");
  return {id, title, std::nullopt};
}

}  // namespace tavix

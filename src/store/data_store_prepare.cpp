// Preparing a data folder: the skeleton of folders, the guide texts, the
// seeds and the copies of the shipped briefs and manual. Nothing here ever
// replaces a file of the user or the assistant: a file is created only where
// nothing exists, in one step that cannot replace a file appearing meanwhile,
// and only the program's own managed copies (and an older edition of the
// panel guide) are replaced, and only while nobody changes them.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/config.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/web_root.h"
#include "platform/xdg_paths.h"
#include "store/data_store.h"
#include "store/folder_scan.h"
#include "store/seed_documents.h"

namespace tavix {
namespace {

// Temporary files a killed write left behind, in the folder and in each of
// its first-level folders (where every data file lives).
void removeLeftoverTemporaries(const std::string& root) {
  int removed = AtomicFile::removeLeftovers(root);
  if (DIR* d = ::opendir(root.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.' || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
      removed += AtomicFile::removeLeftovers(XdgPaths::join(root, entry->d_name));
    }
    ::closedir(d);
  }
  if (removed > 0) log("data: removed " + std::to_string(removed) + " temporary file(s) left by an interrupted write");
}

constexpr std::string_view kBriefMarker = "<!-- iselva-brief";
constexpr std::string_view kManualMarker = "<!-- tavix-readme";
constexpr const char* kManualName = "TAVIX-README.md";
constexpr const char* kBriefsFolder = "agent-briefs";

bool nothingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The file's text; none when it cannot be read or is not UTF-8.
std::optional<std::string> readText(const std::string& path) {
  auto bytes = JsonText::readFile(path);
  if (!bytes || !Text::isUtf8(*bytes)) return std::nullopt;
  return bytes;
}

using Replaceable = std::function<bool(const std::string& current)>;

// Puts text at path where nothing exists, or over a readable UTF-8 file that
// `replaceable` accepts, as long as nobody changes that file meanwhile. A
// file that cannot be read, is not UTF-8, or appears while this runs is left
// alone. True when text was written; throws std::system_error when writing
// fails.
bool place(const std::string& path, std::string_view text, const Replaceable& replaceable) {
  if (nothingAt(path)) return AtomicFile::createNew(path, text);
  const auto stamp = FileStamp::ofPath(path);
  const auto current = readText(path);
  if (!stamp || !current || !replaceable(*current)) return false;
  return AtomicFile::replaceIfUnchanged(path, text, *stamp) == AtomicFile::Outcome::written;
}

// A copy the program manages is refreshed while it still begins with its
// marker; without the marker it belongs to the user.
Replaceable managedCopyOf(const std::string& shipped, std::string_view marker) {
  return [&shipped, marker](const std::string& current) {
    return current != shipped && current.starts_with(marker);
  };
}

// Creates path with text unless something exists there; failures are ignored.
void createQuietly(const std::string& path, std::string_view text) {
  try {
    AtomicFile::createNew(path, text);
  } catch (const std::exception&) {
  }
}

// The names in dir (hidden ones too) that end in ".md", sorted.
std::optional<std::vector<std::string>> markdownNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.size() > 3 && name.ends_with(".md")) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void DataStore::prepare(bool allowCreate) {
  const std::string root = folder();
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    if (!allowCreate) {
      log("data: not preparing missing folder " + root);
      return;
    }
    // Logged either way; the page asked for the folder to be made before.
    if (FolderScan::create(root)) return;
  }

  removeLeftoverTemporaries(root);
  for (const auto& panel : Config::panelFolders) XdgPaths::makeDirs(XdgPaths::join(root, std::string(panel.folder)));
  for (const auto& extra : Config::extraFolders) XdgPaths::makeDirs(XdgPaths::join(root, std::string(extra)));
  const std::string panels = XdgPaths::join(root, "panels");
  XdgPaths::makeDirs(panels);

  // An edition of the panel guide that does not know enable requests is
  // replaced; any other copy is kept, however it was edited.
  try {
    place(XdgPaths::join(panels, std::string(SeedDocuments::panelGuideName)), SeedDocuments::panelGuide,
          [](const std::string& current) { return current.find(SeedDocuments::panelGuideMark) == std::string::npos; });
  } catch (const std::exception&) {
  }

  if (!newest("todos")) {
    createQuietly(XdgPaths::join(root, "todos/todos.json"),
                  JsonText::pretty(SeedDocuments::welcomeTodos(iso8601Now())));
  }

  seedExamples();
  seedBriefs();
  seedManual();
}

void DataStore::seedExamples() {
  const std::string root = folder();
  const std::string stamp = iso8601Now();
  if (!newest("kp-checklist")) {
    createQuietly(XdgPaths::join(root, Config::folder("kp-checklist") + "/kp-checklist.json"),
                  JsonText::pretty(SeedDocuments::exampleChecklist(stamp)));
  }
  if (!newest("suppliers")) {
    createQuietly(XdgPaths::join(root, Config::folder("suppliers") + "/suppliers.json"),
                  JsonText::pretty(SeedDocuments::exampleSuppliers(stamp)));
  }
  createQuietly(XdgPaths::join(root, std::string(SeedDocuments::fillGuideName)), SeedDocuments::fillGuide);
}

void DataStore::seedBriefs() {
  const auto web = WebRoot::path();
  if (!web) return;
  const std::string shippedDir = XdgPaths::join(*web, "briefs");
  const auto names = markdownNames(shippedDir);
  if (!names) return;
  const std::string copies = XdgPaths::join(folder(), kBriefsFolder);
  XdgPaths::makeDirs(copies);
  for (const auto& name : *names) {
    const auto shipped = readText(XdgPaths::join(shippedDir, name));
    if (!shipped) continue;
    try {
      if (place(XdgPaths::join(copies, name), *shipped, managedCopyOf(*shipped, kBriefMarker))) {
        log("briefs: wrote " + name);
      }
    } catch (const std::exception& e) {
      log("briefs: couldn't write " + name + ": " + e.what());
    }
  }
}

void DataStore::seedManual() {
  const auto web = WebRoot::path();
  if (!web) return;
  const auto shipped = readText(XdgPaths::join(*web, std::string("manual/") + kManualName));
  if (!shipped) return;
  const std::string copy = XdgPaths::join(folder(), kManualName);
  try {
    if (place(copy, *shipped, managedCopyOf(*shipped, kManualMarker))) log("manual: wrote " + copy);
  } catch (const std::exception& e) {
    log(std::string("manual: couldn't write ") + kManualName + ": " + e.what());
  }
}

}  // namespace tavix

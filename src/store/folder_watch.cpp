#include "store/folder_watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "core/log.h"
#include "platform/atomic_file.h"

namespace tavix {
namespace {

using Kind = FileEvent::Kind;

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isHidden(const std::string& path) {
  const std::string name = baseName(path);
  return !name.empty() && name.front() == '.';
}

// A folder, not a link to one.
bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isUnder(const std::string& path, const std::string& dir) {
  return path == dir ||
         (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && (dir == "/" || path[dir.size()] == '/'));
}

// Absolute, without ".", ".." or doubled and trailing slashes: the form in
// which monitors report paths.
std::string normalForm(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    p = std::filesystem::current_path(ec) / p;
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name.front() == '.') continue;
    const std::string child = dir == "/" ? "/" + name : dir + "/" + name;
    if (isRealFolder(child)) out.push_back(child);
  }
  ::closedir(d);
  return out;
}

// Events that the system's own writes, removals and renames leave behind:
// anything about its temporary files, the arrival of a file that still holds
// exactly what the system wrote, and a file gone because the system took it
// away.
bool isOwnWrite(const FileEvent& e) {
  if (AtomicFile::isTemporaryName(baseName(e.path))) return true;
  if (!e.otherPath.empty() && AtomicFile::isTemporaryName(baseName(e.otherPath))) return true;
  switch (e.kind) {
    case Kind::renamed:
    case Kind::movedOut:
      if (!e.otherPath.empty()) return AtomicFile::isOwnWrite(e.otherPath);
      return AtomicFile::isOwnRemoval(e.path);
    case Kind::deleted:
      return AtomicFile::isOwnRemoval(e.path);
    default:
      return AtomicFile::isOwnWrite(e.path);
  }
}

}  // namespace

FolderWatch::FolderWatch(std::function<void()> onChange)
    : ownFiles_(std::make_unique<GioFileWatch>()),
      ownTimers_(std::make_unique<GLibScheduler>()),
      files_(*ownFiles_),
      timers_(*ownTimers_),
      onChange_(std::move(onChange)) {}

FolderWatch::FolderWatch(std::function<void()> onChange, FileWatch& files, Scheduler& timers)
    : files_(files), timers_(timers), onChange_(std::move(onChange)) {}

FolderWatch::~FolderWatch() { stop(); }

void FolderWatch::watch(const std::string& path) {
  if (path == path_ && isWatching()) return;
  stop();
  path_ = path;
  root_ = normalForm(path);
  start();
}

void FolderWatch::stop() {
  folders_.clear();
  parent_.reset();
  timers_.cancel(deliveryTimer_);
  timers_.cancel(quietTimer_);
  deliveryTimer_ = 0;
  quietTimer_ = 0;
  pending_ = false;
}

void FolderWatch::start() {
  struct stat st {};
  if (path_.empty() || ::stat(root_.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode) || !addTree(root_)) {
    log("watch: couldn't watch " + path_);
    return;
  }
  if (const std::string parent = parentOf(root_); !parent.empty()) {
    auto onEvent = [this](const FileEvent& e) { onParentEvent(e); };
    std::string error;
    parent_ = files_.watchFolder(parent, onEvent, error);
  }
  log("watch: watching " + path_);
}

// Watches dir and every folder below it that is not watched yet. False when
// dir itself cannot be watched.
bool FolderWatch::addTree(const std::string& dir) {
  if (folders_.contains(dir)) return true;
  auto onEvent = [this](const FileEvent& e) { onFolderEvent(e); };
  std::string error;
  auto monitor = files_.watchFolder(dir, onEvent, error);
  if (!monitor) {
    if (dir != root_) log("watch: couldn't watch " + dir + " (" + error + ")");
    return false;
  }
  folders_[dir] = std::move(monitor);
  // Folders made before the monitor existed send no event of their own.
  for (const auto& child : subfolders(dir)) addTree(child);
  return true;
}

void FolderWatch::dropTree(const std::string& dir) {
  if (dir.empty()) return;
  for (auto it = folders_.lower_bound(dir); it != folders_.end() && it->first.compare(0, dir.size(), dir) == 0;) {
    it = isUnder(it->first, dir) ? folders_.erase(it) : std::next(it);
  }
}

void FolderWatch::onFolderEvent(const FileEvent& e) {
  switch (e.kind) {
    case Kind::created:
    case Kind::movedIn:
      if (!isHidden(e.path) && isRealFolder(e.path)) addTree(e.path);
      break;
    case Kind::deleted:
    case Kind::movedOut:
      dropTree(e.path);
      // A folder that is there again by the time this is read: a folder put
      // back at once, or the late word of an old watch on it (GIO can send
      // that to the new one). Watched afresh; a new folder's arrival
      // reports itself.
      if (!isHidden(e.path) && isRealFolder(e.path)) {
        addTree(e.path);
        return;
      }
      break;
    case Kind::renamed:
      dropTree(e.path);
      dropTree(e.otherPath);
      if (!isHidden(e.otherPath) && isRealFolder(e.otherPath)) addTree(e.otherPath);
      break;
    case Kind::changed:
    case Kind::attributeChanged:
      break;
  }
  if (!isOwnWrite(e)) changed();
}

// The parent's monitor only follows the data folder itself going away and
// coming back.
void FolderWatch::onParentEvent(const FileEvent& e) {
  const bool rootGone =
      e.path == root_ && (e.kind == Kind::deleted || e.kind == Kind::movedOut || e.kind == Kind::renamed);
  const bool rootBack = (e.path == root_ && (e.kind == Kind::created || e.kind == Kind::movedIn)) ||
                        (e.kind == Kind::renamed && e.otherPath == root_);
  if (e.path == parentOf(root_) && (e.kind == Kind::deleted || e.kind == Kind::movedOut)) {
    parent_.reset();
    return;
  }
  if (!rootGone && !rootBack) return;
  // A folder that comes back under the same name is another folder.
  dropTree(root_);
  if (rootBack) {
    struct stat st {};
    if (::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !addTree(root_)) {
      log("watch: couldn't watch " + path_);
    }
  }
  changed();
}

// The first change after a quiet spell is reported on the next turn of the
// main loop (so the rest of its batch joins it); changes during the
// following latencySeconds are reported together when that time is up.
void FolderWatch::changed() {
  if (deliveryTimer_ != 0) return;
  if (quietTimer_ != 0) {
    pending_ = true;
    return;
  }
  deliveryTimer_ = timers_.after(0, [this] {
    deliveryTimer_ = 0;
    deliver();
  });
}

void FolderWatch::deliver() {
  pending_ = false;
  quietTimer_ = timers_.after(latencySeconds, [this] {
    quietTimer_ = 0;
    if (pending_) deliver();
  });
  // Last: the owner may call watch() or stop() from here.
  onChange_();
}

}  // namespace tavix

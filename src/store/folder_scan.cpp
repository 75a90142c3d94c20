#include "store/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

namespace tavix::FolderScan {
namespace {

constexpr std::size_t kShownEntries = 12;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isVisible(const std::string& name) { return !name.empty() && name.front() != '.'; }

// Names in the folder in the order the file system gives them, without "."
// and "..". A folder that cannot be listed gives none.
std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

// The path with a leading "~" expanded and ".", ".." and empty parts resolved.
std::string standardised(const std::string& path) {
  std::string p = path;
  if (p == "~" || p.rfind("~/", 0) == 0) p = XdgPaths::home() + p.substr(1);
  std::string out = std::filesystem::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The path with every link resolved, as far as it exists.
std::string canonical(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return standardised(path);
  std::string out = p.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.rfind(prefix, 0) == 0;
}

std::string errorText(int err) { return std::strerror(err); }

// Sets the permissions and times of a copy to those of its original.
bool keepAttributes(const std::string& dest, const struct stat& st, std::string& error) {
  const int fd = ::open(dest.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errorText(errno);
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  const bool ok = ::fchmod(fd, st.st_mode & 0777) == 0 && ::futimens(fd, times) == 0;
  if (!ok) error = errorText(errno);
  ::close(fd);
  return ok;
}

// The piece of a file a copy holds at once: the file itself is never held whole.
constexpr std::size_t kCopyPiece = 1 << 20;

// Creates dest with the content of the open file fd, written as it is read.
bool copyContent(int fd, const std::string& dest, std::string& error) {
  std::vector<char> piece(kCopyPiece);
  const bool created = AtomicFile::createNew(dest, [&](const AtomicFile::Put& put) {
    for (;;) {
      const ssize_t n = ::read(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
      if (n == 0) return;
      put(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    }
  });
  if (!created) error = errorText(EEXIST);
  return created;
}

// Copies the item `name` of the open folder `dirFd` to dest, which must not
// exist. Links are copied as links and never followed. `made` turns true
// once dest exists, so a failed copy can be taken away again.
bool copyItem(int dirFd, const std::string& name, const std::string& dest, bool& made, std::string& error) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errorText(errno);
    return false;
  }

  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      error = n < 0 ? errorText(errno) : "link changed while copying";
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), dest.c_str()) != 0) {
      error = errorText(errno);
      return false;
    }
    made = true;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dest.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
  }

  if (S_ISREG(st.st_mode)) {
    // Not blocking: what turned into a pipe since the look above is refused below, not waited on.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = errorText(errno);
      return false;
    }
    struct stat opened {};
    bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (!ok) error = "not a file any more";
    try {
      ok = ok && copyContent(fd, dest, error);
    } catch (const std::system_error& e) {
      error = e.what();
      ok = false;
    }
    ::close(fd);
    if (!ok) return false;
    made = true;
    return keepAttributes(dest, st, error);
  }

  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = errorText(errno);
      return false;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
      error = errorText(errno);
      ::close(fd);
      return false;
    }
    bool ok = ::mkdir(dest.c_str(), 0700) == 0;
    if (!ok) error = errorText(errno);
    if (ok) made = true;
    while (ok) {
      const dirent* e = ::readdir(d);
      if (!e) break;
      const std::string child = e->d_name;
      if (child == "." || child == "..") continue;
      bool childMade = false;
      std::string childError;
      if (!copyItem(::dirfd(d), child, dest + "/" + child, childMade, childError)) {
        error = child + ": " + childError;
        ok = false;
      }
    }
    ::closedir(d);
    // Permissions last, so a read-only folder can be filled first.
    return ok && keepAttributes(dest, st, error);
  }

  error = "not a file, folder or link";
  return false;
}

// The folder that holds the path's last part ("/" at the top).
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Where making a folder stopped: the system's error, the part of the path
// it stopped at, and whether that part is a link leading nowhere.
struct Stop {
  int error = 0;
  std::string at;
  bool danglingLink = false;
};

// Why the folder at `path` could not be made, as the user can act on it.
std::string whyNotMade(const Stop& stop, const std::string& path) {
  if (stop.danglingLink) return stop.at + " is a link to something that isn't there";
  switch (stop.error) {
    case EACCES:
    case EPERM:
      return "you can't add folders in " + parentOf(stop.at);
    case EROFS:
      return parentOf(stop.at) + " is read-only";
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EEXIST:
    case ENOTDIR:
      return stop.at == path ? "a file of that name is already there" : "part of the path is a file, not a folder";
    case ENAMETOOLONG:
      return stop.at.size() >= PATH_MAX ? "the path is too long" : "a name in the path is too long";
    case ELOOP:
      return "part of the path is a link that leads round in a circle";
    default:
      return parentOf(stop.at) + " doesn't take new folders";
  }
}

// A folder create() made, known by its device and inode, so that taking it
// away again removes that folder and nothing put in its place.
struct Made {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Makes each missing folder along the path, top down. On the first part
// that can't be made (or is something other than a folder) stops and says
// where and why; `made` lists the folders it made, top first.
std::optional<Stop> makeAlong(const std::string& path, std::vector<Made>& made) {
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    if (path[end - 1] == '/') continue;  // an empty part ("//", a trailing "/")
    const std::string part = path.substr(0, end);
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Stop{part == path ? EEXIST : ENOTDIR, part};
    }
    const int error = errno;
    if (error != ENOENT) return Stop{error, part};
    if (::lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Stop{ENOENT, part, true};
    if (::mkdir(part.c_str(), 0755) != 0) {
      const int mkdirError = errno;
      if (mkdirError == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // made meanwhile
      return Stop{mkdirError, part};
    }
    if (::lstat(part.c_str(), &st) == 0) made.push_back({part, st.st_dev, st.st_ino});
  }
  return std::nullopt;
}

// Removes the folders create() made, deepest first: only while each is still
// the folder it made, and only when it is empty.
int takeAway(const std::vector<Made>& made) {
  int removed = 0;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    struct stat st {};
    if (::lstat(it->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != it->dev || st.st_ino != it->ino) {
      break;
    }
    if (::rmdir(it->path.c_str()) != 0) break;
    ++removed;
  }
  return removed;
}

}  // namespace

Refusal create(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return "Choose a full folder path, starting with / or ~.";
  }
  if (isFolder(path)) return std::nullopt;
  std::vector<Made> made;
  const auto stop = makeAlong(path, made);
  if (!stop) {
    log("data: created " + path + " (confirmed by the user)");
    return std::nullopt;
  }
  const int removed = takeAway(made);
  const std::string what = stop->danglingLink ? "a link that leads nowhere" : std::strerror(stop->error);
  log("data: couldn't create " + path + ": " + what + (stop->at == path ? "" : " (at " + stop->at + ")") +
      (made.empty() ? ""
                    : "; removed " + std::to_string(removed) + " of the " + std::to_string(made.size()) +
                          " folders it had made"));
  return "Couldn't create " + path + ": " + whyNotMade(*stop, path) + ". Choose another place.";
}

bool isDataFolder(const std::string& path) {
  return exists(XdgPaths::join(path, "dideruvod-profile.json")) || exists(XdgPaths::join(path, "panels"));
}

std::vector<Root> roots() {
  std::vector<Root> out{{"This computer (Documents)", XdgPaths::documentsDir()}};
  const std::string cloud = XdgPaths::cloudRoot();
  auto names = listNames(cloud);
  std::sort(names.begin(), names.end());
  const std::string prefix = "GoogleDrive-";
  for (const auto& name : names) {
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string myDrive = cloud + "/" + name + "/My Drive";
    if (exists(myDrive)) out.push_back({"Google Drive (" + name.substr(prefix.size()) + ")", myDrive});
  }
  return out;
}

nlohmann::json scan() {
  std::set<std::string> seen;
  std::vector<nlohmann::json> found;
  for (const auto& root : roots()) {
    for (const auto name : Config::legacyFolderNames) {
      const std::string candidate = XdgPaths::join(root.path, std::string(name));
      const std::string key = standardised(candidate);
      if (seen.contains(key) || !isDataFolder(candidate)) continue;
      seen.insert(key);
      nlohmann::json d = describe(candidate);
      d["where"] = root.label;
      d["name"] = std::string(name);
      d["legacy"] = name != Config::folderName;
      found.push_back(std::move(d));
    }
  }
  auto modified = [](const nlohmann::json& d) { return d.contains("modified") ? d["modified"].get<double>() : 0.0; };
  std::stable_sort(found.begin(), found.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) { return modified(a) > modified(b); });
  return nlohmann::json(found);
}

std::optional<std::string> unusable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return "This is a file, not a folder. Choose a folder, or type a new folder's path.";
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
      return "Tavix can't write to this folder. Choose a folder you can change.";
    }
    return std::nullopt;
  }
  // A folder yet to be made: the nearest part of the path that exists must
  // be a folder that can take it.
  std::filesystem::path up = std::filesystem::path(path).lexically_normal();
  while (up.has_relative_path() && up.has_parent_path()) {
    up = up.parent_path();
    if (::stat(up.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return "Part of this path is a file, not a folder. Choose another place.";
    if (::access(up.c_str(), W_OK | X_OK) != 0) return "Tavix can't create a folder here. Choose a place you can change.";
    return std::nullopt;
  }
  return std::nullopt;
}

nlohmann::json describe(const std::string& path) {
  const bool folder = isFolder(path);
  nlohmann::json d = {{"path", path}, {"exists", folder}, {"hasData", folder && isDataFolder(path)}};
  if (auto why = unusable(path)) d["refusal"] = std::move(*why);
  if (!folder) {
    d["entries"] = nlohmann::json::array();
    d["count"] = 0;
    return d;
  }
  std::vector<std::string> names;
  for (auto& name : listNames(path)) {
    if (isVisible(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::optional<double> newest;
  for (const auto& name : names) {
    struct stat st {};
    if (::lstat(XdgPaths::join(path, name).c_str(), &st) != 0) continue;
    newest = std::max(newest.value_or(seconds(st.st_mtim)), seconds(st.st_mtim));
  }
  const auto shown = std::min(names.size(), kShownEntries);
  d["entries"] = std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown));
  d["count"] = names.size();
  if (newest) d["modified"] = *newest;
  return d;
}

CopyResult copyData(const std::string& from, const std::string& to) {
  if (!isDataFolder(from)) return {0, "The current folder has no Tavix data to copy."};
  // A relative or blank destination would land under the process's working
  // folder, and a NUL would cut the path short: only a full path is taken.
  if (to.empty() || to.front() != '/' || to.find('\0') != std::string::npos) {
    return {0, "Choose a full folder path to copy the data to."};
  }
  // Copying a folder into itself would copy its own copy again.
  if (isSameOrInside(canonical(to), canonical(from))) return {0, "Choose a folder outside the current data folder."};
  if (create(to)) return {0, "Couldn't create " + to + "."};

  int copied = 0;
  const int srcFd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (srcFd >= 0) {
    for (const auto& name : listNames(from)) {
      if (!isVisible(name)) continue;
      const std::string dest = XdgPaths::join(to, name);
      struct stat st {};
      if (::lstat(dest.c_str(), &st) == 0) continue;  // no overwrite, no merge
      bool made = false;
      std::string error;
      if (copyItem(srcFd, name, dest, made, error)) {
        ++copied;
        continue;
      }
      log("data: copy " + name + " failed: " + error);
      // A half copy would block the next attempt; it is ours alone to take away.
      if (made) {
        std::error_code ec;
        std::filesystem::remove_all(dest, ec);
      }
    }
    ::close(srcFd);
  }
  log("data: copied " + std::to_string(copied) + " item(s) from " + from + " to " + to);
  return {copied, std::nullopt};
}

}  // namespace tavix::FolderScan

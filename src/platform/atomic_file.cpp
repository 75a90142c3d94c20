#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace tavix::AtomicFile {
namespace {

constexpr std::string_view kTempMarker = ".tavix-";

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

mode_t processUmask() {
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// Own-write registry: the last stamp the system left at each path.
class Registry {
 public:
  void record(const std::string& path) {
    auto stamp = FileStamp::ofPath(path);
    if (!stamp) return;
    std::lock_guard lock(mu_);
    if (!stamps_.contains(path)) {
      order_.push_back(path);
      if (order_.size() > kMax) {
        stamps_.erase(order_.front());
        order_.pop_front();
      }
    }
    stamps_[path] = *stamp;
  }
  bool matches(const std::string& path) {
    auto stamp = FileStamp::ofPath(path);
    std::lock_guard lock(mu_);
    auto it = stamps_.find(path);
    return stamp && it != stamps_.end() && it->second == *stamp;
  }

 private:
  static constexpr std::size_t kMax = 4096;
  std::mutex mu_;
  std::unordered_map<std::string, FileStamp> stamps_;
  std::deque<std::string> order_;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Paths the system removed or renamed away, for as long as the watcher may
// still be told about it.
class Removals {
 public:
  void record(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    while (!order_.empty() && now - order_.front().second > kKeep) {
      if (at_[order_.front().first] == order_.front().second) at_.erase(order_.front().first);
      order_.pop_front();
    }
    at_[path] = now;
    order_.emplace_back(path, now);
  }
  // The path or a folder above it was removed recently.
  bool covers(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    for (std::string p = path; !p.empty();) {
      auto it = at_.find(p);
      if (it != at_.end() && now - it->second <= kKeep) return true;
      const auto slash = p.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      p.resize(slash);
    }
    return false;
  }

 private:
  static constexpr std::chrono::seconds kKeep{10};
  std::mutex mu_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> at_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> order_;
};

Removals& removals() {
  static Removals r;
  return r;
}

void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes what fill gives to a new hidden file beside path and returns its name.
std::string writeTemp(const std::string& path, const Fill& fill) {
  auto [dir, name] = splitPath(path);
  std::string tmpl = dir + "/." + name + std::string(kTempMarker) + "XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) fail("create temporary file for " + path);
  auto cleanup = [&] {
    const int saved = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    errno = saved;
  };
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    ::fchmod(fd, old.st_mode & 07777);
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Keeping the owner is best effort; the content matters more.
    }
  } else {
    ::fchmod(fd, 0666 & ~processUmask());
  }
  const Put put = [&](std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("write " + path);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  };
  try {
    fill(put);
  } catch (...) {
    cleanup();
    throw;
  }
  if (::fsync(fd) != 0) {
    cleanup();
    fail("flush " + path);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(tmpl.c_str());
    errno = saved;
    fail("close " + path);
  }
  return tmpl;
}

std::string writeTemp(const std::string& path, std::string_view bytes) {
  return writeTemp(path, [bytes](const Put& put) { put(bytes); });
}

// The file a link leads to (through every link on the way), or the path
// itself when it is no link.
std::string linkTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) fail("follow the link " + path);
  return resolved;
}

bool exchangeUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

void write(const std::string& path, std::string_view bytes) {
  const std::string tmp = writeTemp(path, bytes);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    fail("replace " + path);
  }
  syncDir(splitPath(path).first);
  registry().record(path);
}

bool createNew(const std::string& path, std::string_view bytes) {
  return createNew(path, [bytes](const Put& put) { put(bytes); });
}

bool createNew(const std::string& path, const Fill& fill) {
  if (::access(path.c_str(), F_OK) == 0) return false;
  const std::string tmp = writeTemp(path, fill);
  int rc = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && exchangeUnsupported(errno)) {
    // link() never replaces an existing name either.
    rc = ::link(tmp.c_str(), path.c_str());
    if (rc == 0) ::unlink(tmp.c_str());
  }
  if (rc != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    if (saved == EEXIST) return false;
    errno = saved;
    fail("create " + path);
  }
  syncDir(splitPath(path).first);
  registry().record(path);
  return true;
}

Outcome replaceIfUnchanged(const std::string& linkOrPath, std::string_view bytes, const FileStamp& expected) {
  // A link stays a link: its target is replaced, in the target's own folder.
  const std::string path = linkTarget(linkOrPath);
  const std::string tmp = writeTemp(path, bytes);
  auto discard = [&] { ::unlink(tmp.c_str()); };

  const auto ours = FileStamp::ofPath(tmp);
  // The check and the exchange follow each other as closely as they can.
  if (FileStamp::ofPath(path) != expected) {
    discard();
    return Outcome::changed;
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    // tmp now names the file we took out; it must be the one we read.
    const auto taken = FileStamp::ofPath(tmp);
    if (taken == expected) {
      discard();
      syncDir(splitPath(path).first);
      registry().record(path);
      return Outcome::written;
    }
    // Someone wrote between the check and the exchange: give their file back.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
      fail("restore " + path + " (the other writer's copy is at " + tmp + ")");
    }
    if (FileStamp::ofPath(tmp) == ours) {
      discard();
      return Outcome::changed;
    }
    // A still newer write replaced ours in the meantime; it supersedes the
    // one we took out, so it goes back in place.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
      fail("restore " + path + " (the other writer's copy is at " + tmp + ")");
    }
    if (FileStamp::ofPath(tmp) != taken) return Outcome::changed;  // never delete a write we don't know
    discard();
    return Outcome::superseded;
  }
  if (!exchangeUnsupported(errno)) {
    const int saved = errno;
    discard();
    errno = saved;
    fail("replace " + path);
  }
  // No atomic exchange here: the check above is the last one before the rename.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    discard();
    errno = saved;
    fail("replace " + path);
  }
  syncDir(splitPath(path).first);
  registry().record(path);
  return Outcome::written;
}

void move(const std::string& from, const std::string& to) {
  if (!rename(from, to)) fail("move " + from + " to " + to);
}

bool isOwnWrite(const std::string& path) { return registry().matches(path); }

bool remove(const std::string& path) {
  // Recorded first: the watcher may hear of it before this returns.
  removals().record(path);
  return ::remove(path.c_str()) == 0;
}

bool removeTree(const std::string& path) {
  removals().record(path);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) errno = ec.value();
  return !ec;
}

bool rename(const std::string& from, const std::string& to) {
  removals().record(from);
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  registry().record(to);
  return true;
}

std::optional<std::string> keepAside(const std::string& path) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string aside = path + ".damaged-" + stamp;
  if (!rename(path, aside)) return std::nullopt;
  return aside;
}

bool isOwnRemoval(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT && removals().covers(path);
}

bool isTemporaryName(std::string_view fileName) {
  if (fileName.empty() || fileName.front() != '.') return false;
  const auto pos = fileName.rfind(kTempMarker);
  return pos != std::string_view::npos && fileName.size() == pos + kTempMarker.size() + 6;
}

int removeLeftovers(const std::string& dir, int age) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const auto oldest = std::chrono::system_clock::now() - std::chrono::seconds(age);
  int removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    if (!isTemporaryName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    if (changed > oldest) continue;
    removed += ::unlinkat(::dirfd(d), entry->d_name, 0) == 0;
  }
  ::closedir(d);
  return removed;
}

}  // namespace tavix::AtomicFile

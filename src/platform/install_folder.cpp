#include "platform/install_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/atomic_file.h"
#include "platform/folder_swap.h"

namespace tavix::InstallFolder {
namespace {

namespace fs = std::filesystem;

// A manifest larger than this is no manifest of ours.
constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;

bool plainRelative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The manifest's text: a regular file, not a link, of a bounded size.
std::optional<std::string> readManifest(const std::string& folder) {
  const std::string path = folder + "/" + manifestName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxManifestBytes) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

bool isFolder(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec) && !e.is_symlink(ec);
}

// The first entry under folder that `listed` doesn't name; "" when none.
std::string firstStray(const std::string& folder, const std::set<std::string>& listed) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).string() + (isFolder(*it) ? "/" : "");
    if (rel == manifestName || listed.count(rel)) continue;
    return rel;
  }
  // An unreadable folder can't be shown to hold only what is listed.
  return ec ? std::string(".") : std::string();
}

// Moves what is left under old/rel back to the same place under home,
// never over anything there.
void moveBack(const std::string& old, const std::string& home, const std::string& rel,
              const std::set<std::string>& listed) {
  std::error_code ec;
  for (fs::directory_iterator it(old + "/" + rel, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string r = rel + it->path().filename().string();
    if (isFolder(*it) && listed.count(r + "/")) {
      ::mkdir((home + "/" + r).c_str(), 0755);
      moveBack(old, home, r + "/", listed);
      ::rmdir((old + "/" + r).c_str());
      continue;
    }
    ::renameat2(AT_FDCWD, (old + "/" + r).c_str(), AT_FDCWD, (home + "/" + r).c_str(), RENAME_NOREPLACE);
  }
}

}  // namespace

std::optional<Paths> parseManifest(std::string_view text) {
  Paths out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const bool folder = line.ends_with('/');
    if (folder) line.remove_suffix(1);
    if (!plainRelative(line)) return std::nullopt;
    out.push_back(std::string(line) + (folder ? "/" : ""));
  }
  return out;
}

std::optional<Paths> manifestOf(const std::string& folder) {
  const auto text = readManifest(folder);
  return text ? parseManifest(*text) : std::nullopt;
}

void writeManifest(const std::string& folder) {
  std::set<std::string> paths{manifestName};
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    paths.insert(e.path().lexically_relative(folder).string() + (isFolder(e) ? "/" : ""));
  }
  std::string text;
  for (const auto& p : paths) text += p + "\n";
  AtomicFile::write(folder + "/" + manifestName, text);
}

std::optional<std::string> whyNotAnInstall(const std::string& folder, const std::string& program) {
  const auto listed = manifestOf(folder);
  if (!listed) return "it has no list of " + program + "'s files";
  const std::string stray = firstStray(folder, {listed->begin(), listed->end()});
  if (stray.empty()) return std::nullopt;
  if (stray == ".") return "its files can't all be read";
  return "it also holds “" + stray + "”, which isn't part of " + program;
}

std::optional<std::string> replace(const std::string& fresh, const std::string& target, const std::string& program,
                                   Replaced* replaced) {
  Paths listed;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return "it isn't a folder";
    if (auto why = whyNotAnInstall(target, program)) return why;
    listed = manifestOf(target).value_or(Paths{});
  }
  bool hadOld = false;
  if (auto failed = FolderSwap::put(fresh, target, &hadOld)) return "it couldn't be replaced (" + *failed + ")";
  if (replaced) *replaced = {hadOld ? fresh : std::string(), hadOld ? std::move(listed) : Paths{}};
  return std::nullopt;
}

void clearOut(const std::string& old, const Paths& listed, const std::string& home) {
  if (old.empty()) return;
  // Deeper paths sort after their folder: backwards, a folder's content goes first.
  std::vector<std::string> order(listed.begin(), listed.end());
  order.push_back(manifestName);
  std::sort(order.rbegin(), order.rend());
  for (const auto& p : order) {
    if (!parseManifest(p)) continue;
    if (p.ends_with('/')) {
      ::rmdir((old + "/" + p.substr(0, p.size() - 1)).c_str());
      continue;
    }
    struct stat st {};
    const std::string path = old + "/" + p;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  }
  moveBack(old, home, "", {listed.begin(), listed.end()});
  ::rmdir(old.c_str());
}

}  // namespace tavix::InstallFolder

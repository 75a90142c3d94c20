#include "platform/install_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// What is wrong with a manifest line (a folder's trailing "/" included) as
// a path inside the folder; none when it is a plain relative path.
const char* flawOf(std::string_view line) {
  if (line.empty()) return "is empty";
  if (line.front() == '/') return "starts with “/”";
  if (line.find('\0') != std::string_view::npos) return "holds a NUL byte";
  if (line.find('\\') != std::string_view::npos) return "holds a backslash";
  if (line.ends_with('/')) line.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = line.find('/', start);
    const std::string_view part = line.substr(start, slash == std::string_view::npos ? line.npos : slash - start);
    if (part.empty()) return "has an empty part";
    if (part == ".") return "has a “.” part";
    if (part == "..") return "has a “..” part";
    if (slash == std::string_view::npos) return nullptr;
    start = slash + 1;
  }
}

// A name from a folder or a manifest as a sentence may show it: its first
// 60 bytes or so (never cut inside a character), control characters as "?".
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (out.size() >= kShown && (c & 0xC0) != 0x80) return out + "…";
    out += c < 0x20 || c == 0x7f ? '?' : ch;
  }
  return out;
}

// The paths the manifest in folder lists; none when it has none it can
// show, and then *why says so as a phrase about `program`'s files.
std::optional<Paths> listedIn(const std::string& folder, const std::string& program, std::string* why) {
  const std::string list = "its list of " + program + "'s files";
  auto fail = [&](const std::string& phrase) -> std::optional<Paths> {
    if (why) *why = phrase;
    return std::nullopt;
  };
  // A regular file, not a link, of a bounded size.
  const std::string path = folder + "/" + manifestName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return fail("it has no list of " + program + "'s files");
    if (error == ELOOP) return fail(list + " is a link");
    return fail(list + " can't be read (" + std::strerror(error) + ")");
  }
  struct stat st {};
  std::string text;
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = list + " can't be read (" + std::strerror(errno) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    problem = list + " isn't a regular file";
  } else if (static_cast<std::size_t>(st.st_size) > kMaxManifestBytes) {
    problem = list + " is larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB";
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != text.size()) problem = list + " can't be read (it changed while it was read)";
  }
  ::close(fd);
  if (!problem.empty()) return fail(problem);
  std::string wrong;
  auto paths = parseManifest(text, &wrong);
  if (!paths) return fail("in " + list + ", " + wrong);
  return paths;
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

// Every path under folder as a manifest names it, never through a link;
// none when the folder can't all be read.
std::optional<std::set<std::string>> held(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    out.insert(it->path().lexically_relative(folder).string() + (isFolder(*it) ? "/" : ""));
  }
  if (ec) return std::nullopt;
  return out;
}

std::optional<std::string> whyNot(const std::string& folder, const std::string& program, bool exactly) {
  std::string why;
  const auto listed = listedIn(folder, program, &why);
  if (!listed) return why;
  if (exactly) {
    const auto all = held(folder);
    if (!all) return "its files can't all be read";
    for (const auto& p : *listed) {
      if (!all->count(p)) return "its list of " + program + "'s files names “" + shown(p) + "”, which it doesn't hold";
    }
  }
  const std::string stray = firstStray(folder, {listed->begin(), listed->end()});
  if (stray.empty()) return std::nullopt;
  if (stray == ".") return "its files can't all be read";
  return "it also holds “" + shown(stray) + "”, which isn't part of " + program;
}

// What couldn't go back from an old copy: the first such path, why, and
// how many there were.
struct Stuck {
  std::string first, why;
  std::size_t count = 0;
  void add(const std::string& rel, const std::string& reason) {
    if (count++ > 0) return;
    first = rel;
    why = reason;
  }
};

// Moves what is left under old/rel back to the same place under home,
// never over anything there.
void moveBack(const std::string& old, const std::string& home, const std::string& rel,
              const std::set<std::string>& listed, Stuck& stuck) {
  std::error_code ec;
  fs::directory_iterator it(old + "/" + rel, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string r = rel + it->path().filename().string();
    if (isFolder(*it) && listed.count(r + "/")) {
      ::mkdir((home + "/" + r).c_str(), 0755);
      moveBack(old, home, r + "/", listed, stuck);
      ::rmdir((old + "/" + r).c_str());
      continue;
    }
    if (::renameat2(AT_FDCWD, (old + "/" + r).c_str(), AT_FDCWD, (home + "/" + r).c_str(), RENAME_NOREPLACE) != 0) {
      stuck.add(r, std::strerror(errno));
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) stuck.add(rel.empty() ? std::string(".") : rel, ec.message());
}

}  // namespace

std::optional<Paths> parseManifest(std::string_view text, std::string* why) {
  Paths out;
  std::size_t start = 0, number = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (const char* flaw = flawOf(line)) {
      if (why) {
        *why = "line " + std::to_string(number) + (line.empty() ? std::string() : ", “" + shown(line) + "”,") + " " + flaw;
      }
      return std::nullopt;
    }
    out.emplace_back(line);
  }
  return out;
}

std::optional<Paths> manifestOf(const std::string& folder) { return listedIn(folder, "", nullptr); }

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
  return whyNot(folder, program, false);
}

std::optional<std::string> whyNotExactlyAnInstall(const std::string& folder, const std::string& program) {
  return whyNot(folder, program, true);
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

std::optional<std::string> clearOut(const std::string& old, const Paths& listed, const std::string& home) {
  if (old.empty()) return std::nullopt;
  // Deeper paths sort after their folder: backwards, a folder's content goes first.
  std::vector<std::string> order(listed.begin(), listed.end());
  order.push_back(manifestName);
  std::sort(order.rbegin(), order.rend());
  for (const auto& p : order) {
    if (flawOf(p)) continue;
    if (p.ends_with('/')) {
      ::rmdir((old + "/" + p.substr(0, p.size() - 1)).c_str());
      continue;
    }
    struct stat st {};
    const std::string path = old + "/" + p;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  }
  Stuck stuck;
  moveBack(old, home, "", {listed.begin(), listed.end()}, stuck);
  ::rmdir(old.c_str());
  if (stuck.count == 0) return std::nullopt;
  const bool one = stuck.count == 1;
  return "“" + shown(stuck.first) + "”" + (one ? "" : " and " + std::to_string(stuck.count - 1) + " more") +
         " couldn't be moved back into “" + home + "” (" + stuck.why + "): " + (one ? "it is" : "they are") +
         " still in “" + old + "”";
}

}  // namespace tavix::InstallFolder

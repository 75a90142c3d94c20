/*
 * Finds the folder that holds the page and keeps lookups within it. places() lists candidate
 * folders by text alone, choose() takes the first that pageIn() accepts, and inside() compares
 * real paths so that links cannot lead out. The chosen folder is returned as listed, not resolved.
 */
#include "platform/web_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#if !defined(TAVIX_INSTALLED_WEB_ROOT) || !defined(TAVIX_WEB_ROOT_FROM_PROGRAM)
#error "TAVIX_INSTALLED_WEB_ROOT and TAVIX_WEB_ROOT_FROM_PROGRAM must name the installed web folder"
#endif

namespace tavix::WebRoot {
namespace {

// Empty when the path does not exist or cannot be resolved; realpath allocates the result, hence
// free.
std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string programDir() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path silently, so a completely filled buffer counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  const auto slash = buf.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : buf.substr(0, slash);
}

}  // namespace

std::vector<std::string> places(const char* overridePath, const std::string& programDirectory,
                                const std::string& fromProgram, const std::string& installedPath) {
  if (overridePath && *overridePath) return {overridePath};
  std::vector<std::string> out;
  if (!programDirectory.empty()) {
    const std::filesystem::path dir(programDirectory);
    out.push_back((dir / "web").lexically_normal());
    // Resolved as text: "/usr/local/bin" with "../share/tavix/web" gives
    // "/usr/local/share/tavix/web", which can then equal the configured folder.
    out.push_back((dir / fromProgram).lexically_normal());
  }
  out.push_back(installedPath);
  // One place named once: the configured prefix is often where the program runs.
  std::vector<std::string> unique;
  for (auto& p : out) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
  }
  return unique;
}

std::optional<std::string> inside(const std::string& folder, const std::string& rel) {
  const std::string root = realPath(folder);
  if (root.empty()) return std::nullopt;
  const std::string resolved = realPath(root + "/" + rel);
  // The added slash matters: for the root "/srv/web", the path "/srv/web-old/a" shares the prefix
  // but is refused. The folder itself is refused too.
  if (resolved.empty() || resolved.rfind(root + "/", 0) != 0) return std::nullopt;
  return resolved;
}

Page pageIn(const std::string& folder) {
  struct stat st {};
  // stat follows links, so an index.html linked to a regular file elsewhere passes here and
  // inside() then tells leadsOut from held.
  if (::stat((folder + "/index.html").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Page::missing;
  return inside(folder, "index.html") ? Page::held : Page::leadsOut;
}

std::optional<std::string> choose(const std::vector<std::string>& places) {
  for (const auto& p : places) {
    if (pageIn(p) == Page::held) return p;
  }
  return std::nullopt;
}

std::vector<std::string> places() {
  return places(std::getenv("TAVIX_WEB_ROOT"), programDir(), TAVIX_WEB_ROOT_FROM_PROGRAM, TAVIX_INSTALLED_WEB_ROOT);
}

std::optional<std::string> path() { return choose(places()); }

}  // namespace tavix::WebRoot

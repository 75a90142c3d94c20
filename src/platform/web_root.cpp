#include "platform/web_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#if !defined(TAVIX_INSTALLED_WEB_ROOT) || !defined(TAVIX_WEB_ROOT_FROM_PROGRAM)
#error "TAVIX_INSTALLED_WEB_ROOT and TAVIX_WEB_ROOT_FROM_PROGRAM must name the installed web folder"
#endif

namespace tavix::WebRoot {
namespace {

// Whether the folder holds the page itself (a regular index.html).
bool holdsPage(const std::string& folder) {
  struct stat st {};
  return ::stat((folder + "/index.html").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string programDir() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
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

std::optional<std::string> choose(const std::vector<std::string>& places) {
  for (const auto& p : places) {
    if (holdsPage(p)) return p;
  }
  return std::nullopt;
}

std::vector<std::string> places() {
  return places(std::getenv("TAVIX_WEB_ROOT"), programDir(), TAVIX_WEB_ROOT_FROM_PROGRAM, TAVIX_INSTALLED_WEB_ROOT);
}

std::optional<std::string> path() { return choose(places()); }


}  // namespace tavix::WebRoot

#include "platform/web_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#ifndef TAVIX_INSTALLED_WEB_ROOT
#error "TAVIX_INSTALLED_WEB_ROOT must name the installed web folder"
#endif

namespace tavix::WebRoot {
namespace {

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

std::optional<std::string> choose(const char* overridePath, const std::string& programDirectory,
                                  const std::string& installedPath) {
  if (overridePath && *overridePath) return std::string(overridePath);
  if (!programDirectory.empty()) {
    const std::string beside = programDirectory + (programDirectory.back() == '/' ? "web" : "/web");
    if (isDir(beside)) return beside;
  }
  if (isDir(installedPath)) return installedPath;
  return std::nullopt;
}

std::optional<std::string> path() {
  return choose(std::getenv("TAVIX_WEB_ROOT"), programDir(), TAVIX_INSTALLED_WEB_ROOT);
}

}  // namespace tavix::WebRoot

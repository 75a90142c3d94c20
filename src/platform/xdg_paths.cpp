#include "platform/xdg_paths.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tavix::XdgPaths {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // XDG base-dir rules: relative values are invalid and ignored.
  if (v && v[0] == '/') return v;
  return fallback;
}

}  // namespace

std::string home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string configHome() { return envOr("XDG_CONFIG_HOME", join(home(), ".config")); }
std::string dataHome() { return envOr("XDG_DATA_HOME", join(home(), ".local/share")); }
std::string stateHome() { return envOr("XDG_STATE_HOME", join(home(), ".local/state")); }

std::string documentsDir() {
  // GLib reads user-dirs.dirs once and keeps the answer for the process.
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (d && d[0] == '/') return d;
  return join(home(), "Documents");
}

std::string cloudRoot() { return join(home(), "CloudStorage"); }

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const bool aSlash = a.back() == '/';
  const bool bSlash = b.front() == '/';
  if (aSlash && bSlash) return a + b.substr(1);
  if (aSlash || bSlash) return a + b;
  return a + "/" + b;
}

bool makeDirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tavix::XdgPaths

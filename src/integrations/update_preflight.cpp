#include "integrations/update_preflight.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/json_text.h"
#include "platform/xdg_paths.h"

namespace tavix {
namespace {

std::string userName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) return found->pw_name;
  return std::to_string(uid);
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writable by this user: a running program's own file counts, though the
// system won't open it for writing while it runs.
bool canWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0 || errno == ETXTBSY; }

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string Preflight::summary() const {
  std::string others;
  for (const auto& u : otherUsers) others += (others.empty() ? "" : ",") + u;
  return "path=" + bundlePath + " owner=" + owner + " me=" + me + " writable=" + flag(writable) +
         " parentWritable=" + flag(parentWritable) + " inApplications=" + flag(inApplications) +
         " translocated=" + flag(translocated) + " otherUsersRunning=" + (others.empty() ? "none" : others);
}

void Preflight::decide() {
  problems.clear();
  if (translocated || !inApplications) problems.push_back("notInApplications");
  if (!(writable && parentWritable)) problems.push_back(owner == me ? "notWritable" : "ownedByOtherUser");
  if (!otherUsers.empty()) problems.push_back("runningForOtherUser");
}

std::string Preflight::installPlace() { return XdgPaths::home() + "/Applications"; }

std::string Preflight::programPath() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return "";
  // The program file was replaced or removed while it runs; its name is still the one to use.
  constexpr std::string_view gone = " (deleted)";
  if (path.ends_with(gone)) path.resize(path.size() - gone.size());
  return path;
}

std::string Preflight::bundleOfThisProgram() {
  const std::string exe = programPath();
  const auto slash = exe.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : exe.substr(0, slash);
}

Preflight Preflight::run() {
  Preflight p;
  p.me = userName(::getuid());
  p.bundlePath = bundleOfThisProgram();
  const std::string program = programPath();
  struct stat st {};
  p.owner = ::stat(p.bundlePath.c_str(), &st) == 0 ? userName(st.st_uid) : "?";
  p.writable = canWrite(p.bundlePath) && canWrite(program);
  const auto parent = std::filesystem::path(p.bundlePath).parent_path().string();
  p.parentWritable = ::access(parent.c_str(), W_OK) == 0;
  struct statvfs vfs {};
  p.translocated = ::statvfs(p.bundlePath.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
  p.inApplications = p.bundlePath.starts_with(installPlace() + "/");
  p.otherUsers = otherUsersRunning("/proc", program.empty() ? "tavix" : lastComponent(program), ::getuid());
  p.decide();
  return p;
}

std::vector<std::string> Preflight::otherUsersRunning(const std::string& procRoot, const std::string& programName,
                                                      uid_t me) {
  std::set<std::string> users;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid == me) continue;
    const std::string cmdline = JsonText::readFile(it->path().string() + "/cmdline").value_or("");
    const std::string arg0 = cmdline.substr(0, cmdline.find('\0'));
    if (!arg0.empty() && lastComponent(arg0) == programName) users.insert(userName(st.st_uid));
  }
  return {users.begin(), users.end()};
}

}  // namespace tavix

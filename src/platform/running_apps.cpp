#include "platform/running_apps.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

namespace tavix::RunningApps {

namespace {

std::string exeName(const std::filesystem::path& process) {
  std::error_code error;
  std::string exe = std::filesystem::read_symlink(process / "exe", error).filename().string();
  if (error) return "";
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  return exe;
}

}  // namespace

std::string executableOf(int pid, const std::string& procRoot) {
  return exeName(std::filesystem::path(procRoot) / std::to_string(pid));
}

std::optional<int> firstPidOf(const std::string& appId) {
  return firstPidOf(appId, "/proc", AppIdentity::desktopIdOf, AppIdentity::programOf(appId));
}

std::optional<int> firstPidOf(const std::string& appId, const std::string& procRoot,
                              const AppIdentity::DesktopLookup& lookup, const std::optional<std::string>& program) {
  if (appId.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::optional<int> first;
  std::map<std::string, bool> known;  // executable name -> has the id
  const int self = static_cast<int>(getpid());
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || ptr != name.data() + name.size() || pid == self) continue;
    if (first && pid > *first) continue;
    const std::string exe = exeName(it->path());
    if (exe.empty() || (exe != appId && exe != program)) continue;
    auto [entry, fresh] = known.try_emplace(exe, false);
    if (fresh) entry->second = AppIdentity::of({"", "", exe}, lookup) == appId;
    if (entry->second) first = pid;
  }
  return first;
}

}  // namespace tavix::RunningApps

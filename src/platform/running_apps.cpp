#include "platform/running_apps.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

namespace tavix::RunningApps {

std::optional<int> firstPidOf(const std::string& appId, const std::string& procRoot,
                              const AppIdentity::DesktopLookup& lookup) {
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
    std::error_code linkError;
    std::string exe = fs::read_symlink(it->path() / "exe", linkError).filename().string();
    if (linkError || exe.empty()) continue;
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    auto [entry, fresh] = known.try_emplace(exe, false);
    if (fresh) entry->second = AppIdentity::of({"", "", exe}, lookup) == appId;
    if (entry->second) first = pid;
  }
  return first;
}

}  // namespace tavix::RunningApps

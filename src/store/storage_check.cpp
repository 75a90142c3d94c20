#include "store/storage_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <utility>

namespace tavix::StorageCheck {
namespace {

// Visible names in the order the file system gives them; none when the
// folder cannot be listed.
std::vector<std::string> visibleNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

bool isDataFile(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  return ext == "json" || ext == "enc";
}

// A regular file that has a size but no blocks on the disk: its content is
// still with the sync service.
bool isOnlineOnly(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_size > 0 && st.st_blocks == 0; }

}  // namespace

std::vector<std::string> onlineOnly(const std::string& folder) {
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string base = root == "/" ? root : root + "/";

  // (path relative to the root, path) of the root and its first-level folders.
  std::vector<std::pair<std::string, std::string>> folders{{"", root}};
  for (const auto& name : visibleNames(root)) {
    struct stat st {};
    if (::lstat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.emplace_back(name + "/", base + name);
  }

  std::vector<std::string> out;
  for (const auto& [rel, path] : folders) {
    for (const auto& name : visibleNames(path)) {
      if (!isDataFile(name)) continue;
      struct stat st {};
      if (::lstat((path + "/" + name).c_str(), &st) == 0 && isOnlineOnly(st)) out.push_back(rel + name);
    }
  }
  return out;
}

}  // namespace tavix::StorageCheck

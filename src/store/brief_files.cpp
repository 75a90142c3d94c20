/*
 * Reads the folder once, then handles each of the two brief names on its own: collects its copies,
 * sorts them newest first, removes all but the first and renames that one if needed. Only names
 * and times count; contents are never read.
 */
#include "store/brief_files.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "platform/atomic_file.h"
#include "platform/file_stamp.h"
#include "store/copy_name.h"

namespace tavix::BriefFiles {
namespace {

struct Entry {
  std::string name;
  std::int64_t mtimeNs;
};

}  // namespace

void tidy(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<Entry> entries;
  while (const dirent* e = ::readdir(d)) {
    // Also skips "." and "..".
    if (e->d_name[0] == '.') continue;
    const std::string name = e->d_name;
    const auto stamp = FileStamp::ofPath(dir + "/" + name);
    // An unreadable time sorts as oldest, so such a file never beats a dated copy.
    entries.push_back({name, stamp ? stamp->mtimeNs : INT64_MIN});
  }
  ::closedir(d);

  for (const char* base : {"dideruvod", "email"}) {
    std::vector<Entry> copies;
    for (const auto& entry : entries) {
      if (CopyName::matches(entry.name, base, ".md")) copies.push_back(entry);
    }
    if (copies.empty()) continue;
    std::stable_sort(copies.begin(), copies.end(), [](const Entry& a, const Entry& b) { return a.mtimeNs > b.mtimeNs; });
    const Entry& keep = copies.front();
    const std::string canonical = std::string(base) + ".md" + (CopyName::isEncrypted(keep.name) ? ".enc" : "");
    // Runs before the rename, so an older file under the canonical name is out of the way.
    for (std::size_t i = 1; i < copies.size(); ++i) AtomicFile::remove(dir + "/" + copies[i].name);
    if (keep.name == canonical) continue;
    try {
      AtomicFile::move(dir + "/" + keep.name, dir + "/" + canonical);
      log("brief: " + keep.name + " → " + canonical);
    } catch (const std::exception& e) {
      // The newest copy then simply keeps its old name.
      log("brief: could not rename " + keep.name + " → " + canonical + ": " + e.what());
    }
  }
}

}  // namespace tavix::BriefFiles

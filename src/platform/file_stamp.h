#pragma once
// What "this file has not changed" means: same file (device and inode), same
// size, same modification time to the nanosecond. Comparing the time alone
// misses a same-second rewrite on a file system with coarse times.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tavix {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;

  bool operator==(const FileStamp&) const = default;

  static FileStamp of(const struct stat& st);
  // stat() of the path (links followed); none when it cannot be read.
  static std::optional<FileStamp> ofPath(const std::string& path);
};

}  // namespace tavix

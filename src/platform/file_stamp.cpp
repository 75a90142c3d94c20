/*
 * Builds stamps from stat results, joining seconds and nanoseconds in one integer: 2 s and 5 ns
 * give 2000000005.
 */
#include "platform/file_stamp.h"

namespace tavix {

FileStamp FileStamp::of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::optional<FileStamp> FileStamp::ofPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return of(st);
}

}  // namespace tavix

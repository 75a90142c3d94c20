#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace tavix::Archive {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string errorOf(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "archive error";
}

}  // namespace

std::optional<std::string> unpack(const std::string& archivePath, const std::string& folder, Limits limits) {
  Reader in(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_zip(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) return errorOf(in.get());

  Writer out(archive_write_disk_new(), archive_write_free);
  // Names are checked to be relative below, then put under folder.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  archive_write_disk_set_standard_lookup(out.get());

  archive_entry* entry = nullptr;
  std::uint64_t entries = 0, bytes = 0;
  const std::string tooLarge = "it unpacks to more than " + std::to_string(limits.maxBytes) + " bytes";
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return errorOf(in.get());
    if (++entries > limits.maxEntries) return "it holds more than " + std::to_string(limits.maxEntries) + " entries";
    // The size an entry claims is checked first; what it really holds is counted below.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.maxBytes - bytes) {
      return tooLarge;
    }
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (name.empty() || name.front() == '/') return "an entry has an absolute name: " + name;
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return "an entry is not a file or folder: " + name;
    if (archive_entry_hardlink(entry)) return "an entry is a hard link: " + name;
    if (type == AE_IFLNK) {
      const std::string target = archive_entry_symlink(entry) ? archive_entry_symlink(entry) : "";
      if (target.empty() || target.front() == '/' || target.find("..") != std::string::npos) {
        return "a link points outside the archive: " + name;
      }
    }
    archive_entry_set_pathname(entry, (folder + "/" + name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return errorOf(out.get());
    const std::uint64_t start = bytes;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return errorOf(in.get());
      // The entry's extent counts, so a sparse entry's holes do too.
      const std::uint64_t room = limits.maxBytes - start;
      if (offset < 0 || static_cast<std::uint64_t>(offset) > room || size > room - static_cast<std::uint64_t>(offset)) {
        return tooLarge;
      }
      bytes = std::max(bytes, start + static_cast<std::uint64_t>(offset) + size);
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return errorOf(out.get());
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return errorOf(out.get());
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return errorOf(out.get());
  return std::nullopt;
}

}  // namespace tavix::Archive

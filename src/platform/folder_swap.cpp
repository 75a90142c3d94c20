/*
 * Moves a folder into place with a single renameat2 call, whose flag depends on whether the target
 * exists.
 */
#include "platform/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tavix::FolderSwap {

std::optional<std::string> put(const std::string& fresh, const std::string& target, bool* hadOld) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as something at the target.
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (hadOld) *hadOld = exists;
  // If the target appears or vanishes after the check, the call fails instead of overwriting:
  // NOREPLACE refuses an existing target, EXCHANGE a missing one.
  const int rc = exists ? ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
                        : ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace tavix::FolderSwap

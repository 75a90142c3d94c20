#include "platform/trash.h"

#include <gio/gio.h>

namespace tavix::Trash {

bool move(const std::string& path, std::string* error) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GError) err = nullptr;
  if (g_file_trash(file, nullptr, &err)) return true;
  if (error) *error = err ? err->message : "unknown error";
  return false;
}

}  // namespace tavix::Trash

/*
 * Matches copy names by peeling expected parts off the front of a view.
 */
#include "store/copy_name.h"

namespace tavix::CopyName {

bool matches(std::string_view name, std::string_view base, std::string_view extension) {
  if (name.substr(0, base.size()) != base) return false;
  // Can't throw: a name shorter than base has already failed the comparison above.
  std::string_view rest = name.substr(base.size());
  if (rest.starts_with(" (")) {
    std::size_t i = 2;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    if (i == 2 || i >= rest.size() || rest[i] != ')') return false;
    rest.remove_prefix(i + 1);
  }
  if (!rest.starts_with(extension)) return false;
  rest.remove_prefix(extension.size());
  return rest.empty() || rest == ".enc";
}

bool isEncrypted(std::string_view path) { return path.ends_with(".enc"); }

std::string_view fileName(std::string_view path) {
  const auto slash = path.rfind('/');
  // A path ending in "/" gives an empty name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tavix::CopyName

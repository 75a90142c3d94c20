#include "core/safe_id.h"

#include "core/text.h"

namespace tavix::Universal {

std::optional<std::string> safeId(std::string_view text) {
  if (text.empty() || text.size() > 64 * 4) return std::nullopt;
  const std::string lower = Text::lower(text);
  if (lower.empty() || lower.size() > 64) return std::nullopt;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(lower.front())) return std::nullopt;
  for (char c : lower) {
    if (!alnum(c) && c != '-') return std::nullopt;
  }
  return lower;
}

}  // namespace tavix::Universal

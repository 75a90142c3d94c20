#include "core/bearer.h"

#include "core/text.h"

namespace tavix {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> bearerAuthorization(std::string_view stored) {
  std::string value = Text::trim(stored);
  if (value.empty()) return std::nullopt;
  if (startsWithNoCase(value, "authorization:")) value = Text::trim(std::string_view(value).substr(14));
  if (startsWithNoCase(value, "bearer ")) return value;
  return "Bearer " + value;
}

}  // namespace tavix

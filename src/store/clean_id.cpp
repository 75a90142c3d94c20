#include "store/clean_id.h"

#include "core/text.h"

namespace tavix {
namespace {

std::string removeAll(std::string_view text, std::string_view piece) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto pos = text.find(piece); pos != std::string_view::npos; pos = text.find(piece, start)) {
    out.append(text.substr(start, pos - start));
    start = pos + piece.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::string cleanId(std::string_view id) {
  // A run of dots loses its pairs from the left, so no ".." is left behind.
  return Text::trim(removeAll(removeAll(id, "/"), ".."));
}

}  // namespace tavix

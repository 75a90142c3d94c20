#pragma once
// User-perceived characters (grapheme clusters) of UTF-8 text.

#include <string>
#include <string_view>

namespace tavix::Graphemes {

// The text's first n characters (all of it when it has fewer).
std::string prefix(std::string_view text, std::size_t n);

}  // namespace tavix::Graphemes

#pragma once
// User-perceived characters (grapheme clusters) of UTF-8 text.

#include <string>
#include <string_view>

namespace tavix::Graphemes {

// The text's first n characters (all of it when it has fewer).
std::string prefix(std::string_view text, std::size_t n);
// The text's first n characters followed by "…" when it has more: a text
// shortened for the log.
std::string clipped(std::string_view text, std::size_t n);
// How many characters the text has.
std::size_t count(std::string_view text);

}  // namespace tavix::Graphemes

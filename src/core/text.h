#pragma once
// Small rules on UTF-8 text shared by the readers of files and of the page.

#include <string>
#include <string_view>

namespace tavix::Text {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or values past U+10FFFF).
bool isUtf8(std::string_view bytes);

// The text without white space and line breaks (Unicode White_Space, so also
// no-break and ideographic spaces, U+0085, U+2028, U+2029) at both ends.
std::string trim(std::string_view text);

// The bytes with every one but the unreserved characters of a URL
// (A-Z a-z 0-9 - . _ ~) written as %XX, for one component of an address.
std::string percentEncoded(std::string_view bytes);

}  // namespace tavix::Text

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

// The text in lower case by Unicode's rules, in no particular language
// ("ÉCHEC" gives "échec").
std::string lower(std::string_view text);

// Every byte but ASCII letters, digits and those in alsoAllowed as "%XX".
std::string percentEncode(std::string_view text, std::string_view alsoAllowed);

}  // namespace tavix::Text

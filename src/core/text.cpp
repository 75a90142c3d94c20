#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tavix::Text {
namespace {

// The code point at i (advancing i past it), or a negative value for a byte
// that starts no well-formed sequence.
UChar32 next(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return c;
}

bool isSpaceAt(std::string_view text, std::size_t start, std::size_t& after) {
  after = start;
  const UChar32 c = next(text, after);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

bool isUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (next(bytes, i) < 0) return false;
  }
  return true;
}

std::string trim(std::string_view text) {
  std::size_t start = 0;
  std::size_t after = 0;
  while (start < text.size() && isSpaceAt(text, start, after)) start = after;

  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
    if (!isSpaceAt(text, lead, after) || after != end) break;
    end = lead;
  }
  return std::string(text.substr(start, end - start));
}

std::string percentEncode(std::string_view text, std::string_view alsoAllowed) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       (c != 0 && alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tavix::Text

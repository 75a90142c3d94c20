#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::Base64 {

std::string encode(std::string_view bytes);
// The same, appended to `out`, which grows once.
void append(std::string& out, std::string_view bytes);
constexpr std::size_t encodedSize(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
// Strict: only the standard alphabet, length a multiple of four, exactly the
// padding the length needs, and zero bits after the last symbol. Anything
// else gives none.
std::optional<std::string> decode(std::string_view text);

}  // namespace tavix::Base64

namespace tavix::Base64 {

// Lenient: characters outside the alphabet (line breaks, blanks, "=") are
// skipped, and missing padding is no error. None only when the symbols left
// cannot form whole bytes (one symbol over a group of four).
std::optional<std::string> decodeLenient(std::string_view text);

}  // namespace tavix::Base64

#pragma once
// Encrypted data files: a password-derived AES-256-GCM key and the JSON
// envelope {"v":1,"alg":"AES-256-GCM","iv":<base64>,"ct":<base64>} around
// ciphertext plus tag.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

using SymmetricKey = std::array<std::uint8_t, 32>;

namespace HudCrypto {

// PBKDF2-HMAC-SHA256 over the password's UTF-8 bytes with the configured salt
// and rounds. An empty password gives none.
std::optional<SymmetricKey> deriveKey(std::string_view password);

// The plaintext of an envelope. Throws AppError("not an encrypted HUD file")
// for a JSON value of the wrong shape, std::runtime_error for text that is
// not JSON, a nonce AES-GCM refuses, a wrong key or altered bytes.
std::string open(std::string_view envelope, const SymmetricKey& key);

// A new envelope around plaintext, with a fresh random nonce.
std::string seal(std::string_view plaintext, const SymmetricKey& key);

}  // namespace HudCrypto
}  // namespace tavix

#pragma once
// Ed25519 signatures (OpenSSL): checking that bytes were signed by the
// holder of a private key.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavix::Ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;

// True only when signature (64 bytes) is the key's signature of message.
bool verify(const PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace tavix::Ed25519

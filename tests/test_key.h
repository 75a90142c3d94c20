#pragma once
// A fixed data key for tests of encrypted data files.

#include <cstddef>
#include <cstdint>

#include "core/hud_crypto.h"

namespace tavix::testing {

inline const SymmetricKey& testKey() {
  static const SymmetricKey k = [] {
    SymmetricKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
  }();
  return k;
}

}  // namespace tavix::testing

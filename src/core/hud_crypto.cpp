#include "core/hud_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/app_error.h"
#include "core/base64.h"
#include "core/config.h"
#include "core/json_text.h"

namespace tavix::HudCrypto {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("cipher unavailable");
  return ctx;
}

unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<SymmetricKey> deriveKey(std::string_view password) {
  const auto salt = Base64::decode(Config::kdfSalt);
  if (!salt || password.empty()) return std::nullopt;
  SymmetricKey key{};
  const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytesOf(*salt),
                                   static_cast<int>(salt->size()), static_cast<int>(Config::kdfIterations),
                                   EVP_sha256(), static_cast<int>(key.size()), key.data());
  if (ok != 1) return std::nullopt;
  return key;
}

std::string open(std::string_view envelope, const SymmetricKey& key) {
  // Text that is not JSON throws the parser's own error.
  const auto doc = JsonText::parse(envelope);
  const AppError notOurs("not an encrypted HUD file");
  if (!doc.is_object()) throw notOurs;
  const auto iv = doc.find("iv");
  const auto ct = doc.find("ct");
  if (iv == doc.end() || ct == doc.end() || !iv->is_string() || !ct->is_string()) throw notOurs;
  auto nonce = Base64::decode(iv->get_ref<const std::string&>());
  auto sealed = Base64::decode(ct->get_ref<const std::string&>());
  if (!nonce || !sealed || sealed->size() <= kTagSize) throw notOurs;
  if (nonce->size() != kNonceSize) throw std::runtime_error("invalid nonce size");

  const std::size_t textSize = sealed->size() - kTagSize;
  std::string tag = sealed->substr(textSize);
  auto ctx = newCtx();
  std::string plain(textSize, '\0');
  int len = 0;
  int finalLen = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytesOf(*nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, bytesOf(*sealed), static_cast<int>(textSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &finalLen) == 1;
  if (!ok) {
    // Never hand out a partial plaintext.
    OPENSSL_cleanse(plain.data(), plain.size());
    throw std::runtime_error("authentication failed");
  }
  return plain;
}

std::string seal(std::string_view plaintext, const SymmetricKey& key) {
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(bytesOf(nonce), static_cast<int>(kNonceSize)) != 1) throw std::runtime_error("no random nonce");
  auto ctx = newCtx();
  std::string out(plaintext.size() + kTagSize, '\0');
  int len = 0;
  int finalLen = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytesOf(nonce)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), bytesOf(out), &len, bytesOf(plaintext), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), bytesOf(out) + len, &finalLen) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytesOf(out) + plaintext.size()) == 1;
  if (!ok) throw std::runtime_error("encryption failed");
  // nlohmann keeps insertion order only in ordered_json; the members' order
  // does not matter to readers.
  nlohmann::ordered_json env;
  env["v"] = 1;
  env["alg"] = "AES-256-GCM";
  env["iv"] = Base64::encode(nonce);
  env["ct"] = Base64::encode(out);
  return env.dump();
}

}  // namespace tavix::HudCrypto

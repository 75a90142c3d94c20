#include "core/hud_crypto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/app_error.h"
#include "core/base64.h"

namespace tavix {
namespace {

std::string hex(const SymmetricKey& k) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : k) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/src/core/testdata/" + name, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

const SymmetricKey& secretKey() {
  static const SymmetricKey k = *HudCrypto::deriveKey("secret");
  return k;
}

TEST(HudCryptoDeriveKey, KnownAnswerAndEmptyPassword) {
  EXPECT_EQ(hex(secretKey()), "426b8c1e41a3c4632ced7d30901c518e55c6270462f33c0eeb5c13147acb5cb6");
  EXPECT_FALSE(HudCrypto::deriveKey(""));
}

TEST(HudCryptoOpen, ReadsAnEnvelopeMadeElsewhere) {
  // Made with Python's cryptography package: members in another order, an
  // extra member, "/" escaped as "\/".
  EXPECT_EQ(HudCrypto::open(fixture("envelope_python.json.enc"), secretKey()), fixture("envelope_python.plain"));
}

TEST(HudCryptoSeal, RoundTripsWithFreshNonces) {
  for (const std::string& plain : {std::string("x"), std::string(200000, 'j')}) {
    const std::string a = HudCrypto::seal(plain, secretKey());
    const std::string b = HudCrypto::seal(plain, secretKey());
    EXPECT_NE(a, b);
    EXPECT_EQ(HudCrypto::open(a, secretKey()), plain);
    const auto env = nlohmann::json::parse(a);
    EXPECT_EQ(env["v"], 1);
    EXPECT_EQ(env["alg"], "AES-256-GCM");
    EXPECT_EQ(Base64::decode(env["iv"].get<std::string>())->size(), 12u);
    EXPECT_EQ(a.find(' '), std::string::npos) << "compact";
  }
}

TEST(HudCryptoOpen, RefusesWhatIsNotAnIntactEnvelope) {
  const auto good = nlohmann::json::parse(HudCrypto::seal("hello world", secretKey()));
  auto with = [&](const char* key, nlohmann::json value) {
    auto env = good;
    if (value.is_discarded()) {
      env.erase(key);
    } else {
      env[key] = value;
    }
    return env.dump();
  };
  const std::string emptySealed = HudCrypto::seal("", secretKey());
  // Shape faults carry the one sentence.
  for (const std::string& bad : {std::string("[1]"), with("iv", nlohmann::json::value_t::discarded),
                                 with("iv", "not base64!"), with("iv", "AAECAwQFBgcICQo"), with("ct", 5),
                                 emptySealed}) {
    try {
      HudCrypto::open(bad, secretKey());
      ADD_FAILURE() << "opened " << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.description(), "not an encrypted HUD file") << bad;
    }
  }
  // Everything else is the parser's or the cipher's own error, never AppError.
  std::string flipped = good["ct"].get<std::string>();
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  SymmetricKey wrong = secretKey();
  wrong[31] ^= 0x80;
  const std::vector<std::pair<std::string, SymmetricKey>> others = {
      {"# plain markdown", secretKey()},
      {with("iv", Base64::encode("short")), secretKey()},
      {with("ct", flipped), secretKey()},
      {good.dump(), wrong},
  };
  for (const auto& [bad, key] : others) {
    EXPECT_THROW(
        {
          try {
            HudCrypto::open(bad, key);
          } catch (const AppError&) {
            ADD_FAILURE() << "AppError for " << bad;
            throw std::runtime_error("wrong kind");
          }
        },
        std::exception)
        << bad;
  }
  auto v2 = good;
  v2["v"] = 2;
  v2["more"] = true;
  EXPECT_EQ(HudCrypto::open(v2.dump(), secretKey()), "hello world");
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(Base64::decode("aGk="), "hi");
  EXPECT_EQ(Base64::decode(""), "");
  EXPECT_EQ(Base64::encode("hi?>"), "aGk/Pg==");
  for (const char* bad : {"aGk", "aGk=\n", "aG k", "aGl=", "a===", "aGk=aGk=", "aG-_"}) {
    EXPECT_FALSE(Base64::decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavix

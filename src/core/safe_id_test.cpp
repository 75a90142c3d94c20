#include "core/safe_id.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(SafeId, LowerCasesAndAcceptsOnlyTheIdAlphabet) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Acme", "acme"},
      {"shop-2", "shop-2"},
      {"9lives", "9lives"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::nullopt},
      {"", std::nullopt},
      {"-lead", std::nullopt},
      {"a b", std::nullopt},
      {" acme", std::nullopt},
      {"a/b", std::nullopt},
      {"..", std::nullopt},
      {"café", std::nullopt},
      {"a_b", std::nullopt},
      {"\xE2\x84\xAA" "ey", "key"},  // KELVIN SIGN lower-cases to "k"
      {"\xff", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(Universal::safeId(input), expected) << input;
}

}  // namespace
}  // namespace tavix

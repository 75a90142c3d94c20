#include "core/bearer.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(BearerAuthorization, OneValueForEveryWayAKeyIsPasted) {
  const struct {
    const char* stored;
    std::optional<std::string> sent;
  } cases[] = {
      {"tok-1", "Bearer tok-1"},
      {"  tok-1\n", "Bearer tok-1"},
      {"Bearer tok-1", "Bearer tok-1"},
      {"BEARER tok-1", "BEARER tok-1"},
      {" Authorization: Bearer tok-1 ", "Bearer tok-1"},
      {"authorization:   bearer tok-1", "bearer tok-1"},
      {"AUTHORIZATION:tok-1", "Bearer tok-1"},
      {"Authorization:", "Bearer "},
      {"Authorization:   ", "Bearer "},
      {"Bearer", "Bearer Bearer"},
      {"   \n\t", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bearerAuthorization(c.stored), c.sent) << "[" << c.stored << "]";
}

}  // namespace
}  // namespace tavix

#include "core/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavix {
namespace {

using nlohmann::json;

TEST(Number, ReadsNumbersBooleansAndDecimalTextOnly) {
  const std::vector<std::pair<json, std::optional<double>>> cases = {
      {json(12.5), 12.5},       {json(3), 3.0},           {json(true), 1.0},        {json(false), 0.0},
      {json("12.5"), 12.5},     {json("-1e3"), -1000.0},  {json("+7"), 7.0},       {json(".5"), 0.5},
      {json("5."), 5.0},        {json("1E+2"), 100.0},    {json("007"), 7.0},
      {json("0x10"), std::nullopt}, {json("0X1p3"), std::nullopt}, {json("inf"), std::nullopt},
      {json("-Infinity"), std::nullopt}, {json("nan"), std::nullopt}, {json("NAN(1)"), std::nullopt},
      {json("."), std::nullopt}, {json("-"), std::nullopt}, {json("1e"), std::nullopt}, {json("e5"), std::nullopt},
      {json("1.2.3"), std::nullopt}, {json("1,5"), std::nullopt}, {json(" 12"), std::nullopt},
      {json("\t1"), std::nullopt}, {json("12px"), std::nullopt}, {json(""), std::nullopt},
      {json("12 "), std::nullopt}, {json(std::string("1\0" "2", 3)), std::nullopt},
      {json::array({1}), std::nullopt}, {json(nullptr), std::nullopt}, {json::object(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(number(value), expected) << value.dump();
  EXPECT_FALSE(number(static_cast<const json*>(nullptr)));
}

TEST(Number, IntegersNeverConvertOutOfRange) {
  const std::vector<std::pair<json, std::optional<std::int64_t>>> cases = {
      {json(42), 42},
      {json(1.9), 1},
      {json(-1.9), -1},
      {json("1700000000123"), 1700000000123},
      {json("inf"), std::nullopt},
      {json("nan"), std::nullopt},
      {json(1e300), std::nullopt},
      {json(9223372036854775808.0), std::nullopt},
      {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
      {json("x"), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(integer(value), expected) << value.dump();
}

}  // namespace
}  // namespace tavix

#include "core/number.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace tavix {
namespace {

locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal only: an optional sign, digits with an optional point (digits on
// at least one side of it) and an optional exponent. No hexadecimal, no
// "inf" or "nan", no blanks.
bool isDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> parseDouble(std::string_view text) {
  if (!isDecimal(text)) return std::nullopt;
  const std::string s(text);  // strtod needs a terminated string
  char* end = nullptr;
  const double v = strtod_l(s.c_str(), &end, cLocale());
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  return v;
}

std::optional<double> number(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return value.get<double>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case nlohmann::json::value_t::string:
      return parseDouble(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<double> number(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  return number(*value);
}

std::optional<std::int64_t> toInt64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double t = std::trunc(value);
  // 2^63 is exactly representable; anything at or above it is out of range.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> integer(const nlohmann::json& value) {
  // Test unsigned first: nlohmann counts unsigned values as integers too.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  auto d = number(value);
  if (!d) return std::nullopt;
  return toInt64(*d);
}

}  // namespace tavix

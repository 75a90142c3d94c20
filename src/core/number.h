#pragma once
// Lenient readers for JSON values: numbers that may come as numeric text,
// and whole numbers that must never be converted out of range.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavix {

// A number from a number, a boolean (1 or 0) or a text that is exactly one
// decimal number: an optional sign, digits with an optional point and an
// optional exponent ("12.50", "-3", "1e3"); no hexadecimal ("0x10"), no
// "inf" or "nan", no blanks around it.
std::optional<double> number(const nlohmann::json& value);
std::optional<double> number(const nlohmann::json* value);  // null pointer: none

// The same text rule on its own.
std::optional<double> parseDouble(std::string_view text);

// A whole number from a double; non-finite or out-of-range values give none.
// The fraction is cut off towards zero.
std::optional<std::int64_t> toInt64(double value);
// number() followed by toInt64().
std::optional<std::int64_t> integer(const nlohmann::json& value);

}  // namespace tavix

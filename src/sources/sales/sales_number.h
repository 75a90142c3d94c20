#pragma once
// How the sales sources read numbers from outside answers and round them.
// Every reader gives none for a value that is not a finite number or does
// not fit, so a record never carries infinity, NaN or an overflowed count.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix::SalesNumber {

// A JSON number, or a text that reads whole as a decimal number (no blanks,
// nothing after it); booleans, other values and absence give none.
std::optional<double> num(const nlohmann::json* value);
std::optional<double> num(const nlohmann::json& value);

// Rounded half away from zero to `decimals` places (0 or 2).
double round(double value, int decimals);

// num() rounded half away from zero to a signed 64-bit integer.
std::optional<std::int64_t> integer(const nlohmann::json* value);
// num() rounded to two decimals (money in major units).
std::optional<double> money(const nlohmann::json* value);
// num() of minor units (pence) rounded to whole units and divided by 100.
std::optional<double> pounds(const nlohmann::json* value);

// The member of an object, or null when `object` is not one or lacks it.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
// The member when it is text.
std::optional<std::string> text(const nlohmann::json& object, const char* key);
// The member when it is an object.
const nlohmann::json* object(const nlohmann::json& object, const char* key);

// Sets into[key] when the value is known.
void put(nlohmann::json& into, const std::string& key, const std::optional<double>& value);
void put(nlohmann::json& into, const std::string& key, const std::optional<std::int64_t>& value);

// A sales window ("orders", "units" as integers, "gross", "net" as money
// read by `amount` from the feed's own keys), each only when known; an
// empty object when w is not an object.
nlohmann::json window(const nlohmann::json* w, const char* grossKey, const char* netKey,
                      std::optional<double> (*amount)(const nlohmann::json*));

// ASCII letters lower-cased.
std::string lower(std::string text);

}  // namespace tavix::SalesNumber

#pragma once
// JSON text in the forms the system writes and reads. Dumping never throws on
// invalid UTF-8 (bad bytes are replaced); parsing never throws.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::JsonText {

// Indented, keys sorted: data files, profile files, the layout backup.
std::string pretty(const nlohmann::json& value);
// One line, keys sorted.
std::string compact(const nlohmann::json& value);
// An object or an array; anything else (a scalar, bad text, bad UTF-8) gives none.
std::optional<nlohmann::json> parseDocument(std::string_view text);
// Only an object.
std::optional<nlohmann::json> parseObject(std::string_view text);

// Reads a whole file; none when it cannot be read or is not a regular file.
std::optional<std::string> readFile(const std::string& path);

}  // namespace tavix::JsonText

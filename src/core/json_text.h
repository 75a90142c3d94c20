#pragma once
// JSON text in the forms the system writes and reads. Dumping never throws on
// invalid UTF-8 (bad bytes are replaced). Reading goes through the checked
// parser (platform/checked_json.h) with its depth and size limits.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/checked_json.h"

namespace tavix::JsonText {

using CheckedJson::compactFile;
using CheckedJson::compactText;
using CheckedJson::maxDepth;
using CheckedJson::maxFileBytes;
using CheckedJson::OverLimit;
using CheckedJson::parse;
using CheckedJson::parseFile;
using CheckedJson::parseOrdered;
using CheckedJson::readFile;
using CheckedJson::readFileOrThrow;
using CheckedJson::Refused;

// Indented, keys sorted: data files, profile files, the layout backup.
// `expected`: room made at once for a text of about that size (a large
// document's text then grows without being copied).
std::string pretty(const nlohmann::json& value, std::size_t expected = 0);
// One line, keys sorted.
std::string compact(const nlohmann::json& value);

// An object or an array; anything else (a scalar, bad text, bad UTF-8, too
// deep) gives none, and *reason, when given, says why.
std::optional<nlohmann::json> parseDocument(std::string_view text, std::string* reason = nullptr);
// Only an object.
std::optional<nlohmann::json> parseObject(std::string_view text, std::string* reason = nullptr);

}  // namespace tavix::JsonText

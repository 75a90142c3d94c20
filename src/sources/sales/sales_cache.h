#pragma once
// The last good record of a source, kept in the support folder as compact
// JSON with sorted keys. Writes are atomic (each on a temporary name of its
// own) and silent on failure; a reader sees the old file or the new one.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix::SalesCache {

// <support folder>/<stem>[-<sandbox suite>].json
std::string path(const std::string& stem);
// Writes the record when it is an object; false when nothing was written.
bool save(const std::string& path, const nlohmann::json& record);
// The file's object, or none when it is missing, unreadable or not an object.
std::optional<nlohmann::json> load(const std::string& path);

}  // namespace tavix::SalesCache

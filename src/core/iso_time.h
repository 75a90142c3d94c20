#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <string>

namespace tavix {

// "2026-12-16T09:30:00Z": UTC, whole seconds.
std::string iso8601(std::chrono::system_clock::time_point t);
std::string iso8601Now();
// Reads "2026-12-16T09:30:00Z" or the same with an offset ("+01:00", "-0500");
// none for any other text.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

}  // namespace tavix

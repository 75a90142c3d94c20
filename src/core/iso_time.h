#pragma once

#include <chrono>
#include <string>

namespace tavix {

// "2026-12-16T09:30:00Z": UTC, whole seconds.
std::string iso8601(std::chrono::system_clock::time_point t);
std::string iso8601Now();

}  // namespace tavix

#pragma once
// The built-in app lists of the microphone watch: apps that never bring the
// dashboard forward, and apps that do in the "only" mode.

#include <nlohmann/json.hpp>

namespace tavix::MicDefaults {

// {"id", "name"} objects.
const nlohmann::json& exclude();
const nlohmann::json& allow();

}  // namespace tavix::MicDefaults

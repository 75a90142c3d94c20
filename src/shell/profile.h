#pragma once
// The assistant connection: the profile files in the data folder and the
// settings push to the assistant's webhook. The default voice id is in
// core/settings.h.

#include <nlohmann/json.hpp>
#include <string>

#include "core/settings.h"

namespace tavix::Profile {

// Writes "dideruvod-profile.json" and "addressing.json" when they changed.
void write(const nlohmann::json& settings, const std::string& version);

}  // namespace tavix::Profile

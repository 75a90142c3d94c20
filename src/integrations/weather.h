#pragma once
// Weather for the place in the settings, or for where the machine is.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix::Weather {

// Calls done once, on any thread, with the weather record or none.
void fetch(const std::optional<std::string>& location,
           const std::function<void(std::optional<nlohmann::json>)>& done);
// The cached record when it is less than three hours old.
std::optional<nlohmann::json> cached();
void save(const nlohmann::json& record);

}  // namespace tavix::Weather

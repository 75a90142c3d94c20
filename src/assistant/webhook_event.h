#pragma once
// One event posted to the user's assistant webhook: the first address of the
// settings (https only), "Content-Type: application/json", the stored
// "Authorization" when there is one, 20 s.

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/http.h"

namespace tavix::WebhookEvent {

inline constexpr double timeoutSeconds = 20;

// None when no webhook is set.
std::optional<HttpRequest> request(const nlohmann::json& settings, const nlohmann::json& body);

}  // namespace tavix::WebhookEvent

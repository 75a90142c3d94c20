#include "assistant/webhook_event.h"

#include "assistant/profile.h"

namespace tavix::WebhookEvent {

std::optional<HttpRequest> request(const nlohmann::json& settings, const nlohmann::json& body) {
  const auto urls = Profile::webhookURLs(settings);
  if (urls.empty()) return std::nullopt;
  HttpRequest request;
  request.method = "POST";
  request.url = urls.front();
  request.timeoutSeconds = timeoutSeconds;
  request.headers.emplace_back("Content-Type", "application/json");
  if (auto auth = Profile::authorization()) request.headers.emplace_back("Authorization", *auth);
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return request;
}

}  // namespace tavix::WebhookEvent

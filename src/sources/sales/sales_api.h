#pragma once
// The sales sources' entry points for the page: "sales", "metaRefresh",
// "emailRefresh" and the live-stats feed.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tavix {

// Sends one host message (type, data); called on the main thread.
using Reply = std::function<void(const std::string& type, const nlohmann::json& data)>;

namespace SalesAPI {
// Carries out a "sales" page message and answers through reply.
void handle(const nlohmann::json& message, const Reply& reply);
}  // namespace SalesAPI

namespace MetaRefresh {
inline constexpr const char* keychainAccount = "meta-refresh-key";
void handle(const nlohmann::json& message, const Reply& send);
}  // namespace MetaRefresh

namespace EmailRefresh {
void handle(const nlohmann::json& message, const Reply& send);
}  // namespace EmailRefresh

namespace TavixLiveAdapter {
// Fetches the live-stats feed when it is configured; otherwise nothing.
void sync(const std::string& reason, const Reply& reply);
}  // namespace TavixLiveAdapter

}  // namespace tavix

#pragma once
// The two visits sources of a business: Cloudflare Web Analytics (one
// GraphQL request with an API token; days in UTC) and Plausible (its Stats
// API query endpoint with a Stats API key, on the public service or the
// user's own server).

#include <nlohmann/json.hpp>
#include <string>

#include "sources/business/src_state.h"
#include "sources/sales/sales_fetch.h"

namespace tavix {

namespace CloudflareRUM {
inline constexpr const char* base = "https://api.cloudflare.com";
// A configuration value as trimmed text ("" when it is not text).
std::string clean(const nlohmann::json* value);
void run(const SalesSession& session, bool test, const std::string& key, const nlohmann::json& cfg, SrcDone done);
// The fetch's query for an account and site at `now`.
std::string fetchQuery(const std::string& account, const std::string& site, std::chrono::system_clock::time_point now);
}  // namespace CloudflareRUM

namespace Plausible {
inline constexpr const char* base = "https://plausible.io";
void run(const SalesSession& session, bool test, const std::string& key, const nlohmann::json& cfg, SrcDone done);
}  // namespace Plausible

}  // namespace tavix

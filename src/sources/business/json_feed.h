#pragma once
// The business source "json": an HTTPS address that answers a document in
// the dashboard's own format (sales or visits), or, for sales, the website
// source's older pence feed. The key, when there is one, goes in "X-API-Key".

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sources/business/src_state.h"
#include "sources/sales/sales_fetch.h"

namespace tavix::JSONFeed {

// The feed's address for a typed one: "http://" becomes "https://", a
// missing scheme is "https://"; none unless it is https with a dotted host.
std::optional<std::string> address(const std::string& typed);

void run(const SalesSession& session, const std::string& kind, bool test, const std::optional<std::string>& key,
         const nlohmann::json& cfg, SrcDone done);

}  // namespace tavix::JSONFeed

#pragma once
// The "shopify" source: one store's name and currency, today's orders (page
// after page, up to a cap) and
// the count of open unfulfilled orders, read with the store's Admin API
// access token. A test only opens the store.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sources/sales/sales_fetch.h"

namespace tavix::ShopifyAdapter {

inline constexpr const char* suffix = ".myshopify.com";
inline constexpr const char* apiVersion = "2026-07";
// Pages of 250 orders read for one day; the cap is logged when reached.
inline constexpr int maxOrderPages = 20;

void run(const SalesSession& session, bool test, const nlohmann::json& cfg, const std::string& token, SourceDone done);

// The store domain a typed address stands for, or none.
std::optional<std::string> domain(const std::string& typed);

// The fetch record from the shop's name and currency, the orders answer and
// the unfulfilled count.
nlohmann::json map(const std::string& shopName, const std::string& currency, const nlohmann::json& orders,
                   std::optional<std::int64_t> unfulfilled, const std::string& fetchedAt);

// The start of the local day of `now`, as "2026-03-01T00:00:00Z" (in UTC).
std::string startOfToday(std::chrono::system_clock::time_point now);

}  // namespace tavix::ShopifyAdapter

#pragma once
// The "meta" source: one ad account's name and currency and its insights
// (today, the last 7 days, the last 14 days day by day, the last 7 days per
// campaign), read with a bearer token. A test only opens the account.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sources/sales/sales_fetch.h"

namespace tavix::MetaAdapter {

inline constexpr const char* graphHost = "graph.facebook.com";
inline constexpr const char* graphVersion = "v23.0";
inline constexpr const char* purchaseTypes[] = {"purchase", "offsite_conversion.fb_pixel_purchase", "omni_purchase"};

void run(const SalesSession& session, bool test, const nlohmann::json& cfg, const std::string& token, SourceDone done);

// "act_" followed by the typed id's ASCII digits, or none.
std::optional<std::string> account(const std::string& typed);

// The insights answers (null when absent) to the fetch record.
nlohmann::json map(const std::string& name, const std::string& currency, const nlohmann::json& today,
                   const nlohmann::json& week, const nlohmann::json& daily, const nlohmann::json& campaigns,
                   const std::string& fetchedAt);

// The purchase value of an action list, or none.
std::optional<double> pick(const nlohmann::json* actions);
// The figures of one insights row (null: no row).
nlohmann::json block(const nlohmann::json* row);

}  // namespace tavix::MetaAdapter

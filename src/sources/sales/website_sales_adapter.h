#pragma once
// The "website" source: a shop website's own sales feed in pence, read with
// the key in "X-API-Key", turned into the dashboard's sales record and kept
// as the last good record in the support folder.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sources/sales/sales_fetch.h"

namespace tavix::WebsiteSalesAdapter {

inline constexpr const char* defaultPath = "/api/v1/sales/metrics";
// The placeholder site shown in the address messages.
inline constexpr const char* exampleSite = "yourshop.example";

void run(const SalesSession& session, bool test, const nlohmann::json& cfg, const std::string& key, SourceDone done);

// The HTTPS feed address for a typed address and period, or none.
std::optional<std::string> url(const std::string& typed, const std::string& days);
std::string normalisedPath(const std::string& path);
// The address on the standard path, or none when it is there already.
std::optional<std::string> standard(const std::string& address);

// A sales record from a pence feed, or none when the object is not one.
std::optional<nlohmann::json> map(const nlohmann::json& feed, const std::string& host, const std::string& days,
                                  const std::string& fetchedAt);
nlohmann::json window(const nlohmann::json* w);

std::string cachePath();
bool saveCache(const nlohmann::json& record);
// The cached record when its "connected" is true.
std::optional<nlohmann::json> loadCache();

}  // namespace tavix::WebsiteSalesAdapter

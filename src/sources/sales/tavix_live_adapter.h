#pragma once
// The "tavix-live" source: the vendor's live-stats feed (sales in major
// units and visitor counts) read with a bearer key. While the E-commerce
// panel's business list names it, the host fetches it by itself too.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sources/sales/sales_fetch.h"

namespace tavix::TavixLiveAdapter {

// The vendor's live-stats address, set when building (TAVIX_LIVE_STATS_URL).
inline constexpr const char* defaultURL = TAVIX_LIVE_STATS_URL;

// The built-in address the page may offer as the standard one: defaultURL,
// or "" when the build has none (empty, or a reserved ".invalid" host).
std::string standardURL();

// True when the settings' E-commerce business list has a "tavix-live" entry.
bool inUse(const nlohmann::json& settings);
// That entry's "url" when it is text, else defaultURL.
std::string configuredURL(const nlohmann::json& settings);

// The HTTPS address to fetch for a typed one, or none.
std::optional<std::string> url(const std::string& typed);

void run(const SalesSession& session, bool test, const nlohmann::json& cfg, const std::string& key, SourceDone done);

// A live record from a live-stats object, or none when it is not one.
std::optional<nlohmann::json> map(const nlohmann::json& feed, const std::string& fetchedAt);
nlohmann::json window(const nlohmann::json* w);

// "orders=12 gross=1234.5 waitlist=40 visitors today=310/920 7d=2100/6400 30d=null"
std::string summaryLine(const nlohmann::json& record);

std::string cachePath();
bool saveCache(const nlohmann::json& record);
std::optional<nlohmann::json> loadCache();

}  // namespace tavix::TavixLiveAdapter

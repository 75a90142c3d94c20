#pragma once
// The two order sources of a business: Stripe (a restricted read-only key:
// the balance for the currency, then the charges of the last 30 days) and
// Polar (an access token: its orders of the last 30 days). Both read one
// page at a time and stop after 20 pages, saying so in the log.

#include <nlohmann/json.hpp>
#include <string>

#include "sources/business/src_state.h"
#include "sources/sales/sales_fetch.h"

namespace tavix {

namespace Stripe {
inline constexpr const char* base = "https://api.stripe.com";
inline constexpr int maxPages = 20;
void run(const SalesSession& session, bool test, const std::string& key, SrcDone done);
}  // namespace Stripe

namespace Polar {
inline constexpr const char* base = "https://api.polar.sh";
inline constexpr int maxPages = 20;
void run(const SalesSession& session, bool test, const std::string& key, SrcDone done);
}  // namespace Polar

}  // namespace tavix

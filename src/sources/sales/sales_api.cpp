#include "sources/sales/sales_api.h"

// The sales sources are not connected yet: requests get no answer, and the
// live-stats feed counts as not configured.

namespace tavix {

void SalesAPI::handle(const nlohmann::json&, const Reply&) {}
void MetaRefresh::handle(const nlohmann::json&, const Reply&) {}
void EmailRefresh::handle(const nlohmann::json&, const Reply&) {}
void TavixLiveAdapter::sync(const std::string&, const Reply&) {}

}  // namespace tavix

#pragma once
// The business data sources' services for the rest of the system. The id
// rule, safeId, lives in core/safe_id.h.

#include <nlohmann/json.hpp>

#include "core/safe_id.h"
#include "sources/sales/sales_api.h"

namespace tavix::Universal {

// Stores the keys of a one-shot "keys.import" file in the support folder.
void importKeysIfPresent();

// The business sources' answer to a "sales" message that names a business
// ("biz"), or asks "srcStatus" or "forgetBiz".
void handle(const nlohmann::json& message, const Reply& reply);

}  // namespace tavix::Universal

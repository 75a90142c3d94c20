#pragma once
// The business data sources' services for the rest of the system. The id
// rule, safeId, lives in core/safe_id.h.

#include "core/safe_id.h"

namespace tavix::Universal {

// Stores the keys of a one-shot "keys.import" file in the support folder.
void importKeysIfPresent();

}  // namespace tavix::Universal

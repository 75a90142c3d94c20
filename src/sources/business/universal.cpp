#include "sources/business/universal.h"

namespace tavix::Universal {

// Business sources arrive with their subsystem; until then there is no key
// file to import.
void importKeysIfPresent() {}

// Until they arrive, their messages get no answer.
void handle(const nlohmann::json&, const Reply&) {}

}  // namespace tavix::Universal

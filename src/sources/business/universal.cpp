#include "sources/business/universal.h"

namespace tavix::Universal {

// Business sources arrive with their subsystem; until then there is no key
// file to import.
void importKeysIfPresent() {}

}  // namespace tavix::Universal

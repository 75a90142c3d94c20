#include "integrations/updates.h"

#include "core/log.h"

// The program is updated by the system's package manager; there is no
// updater of its own yet.

namespace tavix {

void Updates::start() { log("updates: preflight at launch: no self-updater on this platform"); }

void Updates::checkForUpdates() {}

}  // namespace tavix

#include "companion/companion_call.h"

// Driving the companion app through the accessibility tree is not built
// yet: a tap reports the call as idle and nothing is cached.

namespace tavix {

void CompanionCall::trigger() {
  if (send_) send_("velkCallState", {{"state", state_}});
}

void CompanionCall::precacheStart(const std::string&) {}

}  // namespace tavix

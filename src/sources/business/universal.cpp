#include "sources/business/universal.h"

#include "sources/business/business_sources.h"
#include "sources/business/key_import.h"

namespace tavix::Universal {

void importKeysIfPresent() { KeyImport::importIfPresent(); }

void handle(const nlohmann::json& message, const Reply& reply) {
  // Lives as long as the process: requests in flight may still answer
  // while static objects are destroyed at exit.
  static BusinessSources* const sources = new BusinessSources();
  sources->handle(message, reply);
}

}  // namespace tavix::Universal

#include "sources/business/universal.h"

#include "sources/business/business_sources.h"
#include "sources/business/key_import.h"

namespace tavix::Universal {

void importKeysIfPresent() { KeyImport::importIfPresent(); }

void handle(const nlohmann::json& message, const Reply& reply) {
  static BusinessSources sources;
  sources.handle(message, reply);
}

}  // namespace tavix::Universal

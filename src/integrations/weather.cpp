#include "integrations/weather.h"

// The forecast service is not connected yet: every fetch comes back empty
// and there is never a cached record.

namespace tavix::Weather {

void fetch(const std::optional<std::string>&, const std::function<void(std::optional<nlohmann::json>)>& done) {
  if (done) done(std::nullopt);
}

std::optional<nlohmann::json> cached() { return std::nullopt; }

void save(const nlohmann::json&) {}

}  // namespace tavix::Weather

#include "core/eula.h"

#include <string>

#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"

namespace tavix::EULA {
namespace {

bool isCurrent(const std::optional<nlohmann::json>& record) {
  if (!record) return false;
  auto v = record->find("version");
  return v != record->end() && v->is_string() && v->get<std::string>() == version;
}

}  // namespace

std::optional<nlohmann::json> accept() {
  const nlohmann::json record = {{"version", version}, {"at", iso8601Now()}};
  if (!Keychain::set(std::string(keychainAccount), JsonText::compact(record))) {
    log("eula: accept " + std::string(version) + " failed (not stored)");
    return std::nullopt;
  }
  log("eula: accepted " + std::string(version));
  return record;
}

std::optional<nlohmann::json> accepted() {
  const auto text = Keychain::get(std::string(keychainAccount));
  if (!text) return std::nullopt;
  return JsonText::parseObject(*text);
}

bool acceptedCurrent() { return isCurrent(accepted()); }

nlohmann::json status() {
  const auto record = accepted();
  nlohmann::json out = {{"version", version}, {"accepted", isCurrent(record)}};
  if (record) out["record"] = *record;
  return out;
}

}  // namespace tavix::EULA

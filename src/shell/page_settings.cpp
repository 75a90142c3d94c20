#include "shell/page_settings.h"

#include "core/config.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "integrations/signature_art.h"
#include "sources/sales/sales_api.h"

namespace tavix::PageSettings {

bool holds(const std::string& account) { return Keychain::read(account).value.has_value(); }

nlohmann::json withAllFlags(const std::string& folder) {
  nlohmann::json record = Settings::current();
  record["hasPassword"] = holds("hud-password");
  record["hasBotKey"] = holds("bot-key");
  record["hasEmailRefreshKey"] = holds(EmailRefresh::keychainAccount);
  record["hasMetaRefreshKey"] = holds(MetaRefresh::keychainAccount);
  record["hasElevenLabsKey"] = holds("elevenlabs-key");
  record["hasLayoutBackup"] = Settings::readLayoutBackup(folder).has_value();
  record["driveAvailable"] = Config::driveFolder().has_value();
  record["hasSignature"] = SignatureArt::exists(folder);
  return record;
}

nlohmann::json afterLayoutRestore(const std::string& folder) {
  nlohmann::json record = withAllFlags(folder);
  record["hasLayoutBackup"] = true;
  return record;
}

nlohmann::json afterElevenLabsKeyForgotten(const std::string& folder) {
  nlohmann::json record = withAllFlags(folder);
  record["hasElevenLabsKey"] = false;
  return record;
}

nlohmann::json afterBotKeyForgotten(const std::string& folder) {
  nlohmann::json record = Settings::current();
  record["hasBotKey"] = false;
  record["hasPassword"] = holds("hud-password");
  record["hasSignature"] = SignatureArt::exists(folder);
  return record;
}

nlohmann::json forSignature(bool hasSignature) {
  nlohmann::json record = Settings::current();
  record["hasSignature"] = hasSignature;
  record["hasPassword"] = holds("hud-password");
  record["hasBotKey"] = holds("bot-key");
  return record;
}

nlohmann::json forBoards(const std::string& folder, const std::string& version) {
  nlohmann::json record = Settings::current();
  record["hasPassword"] = holds("hud-password");
  record["hasBotKey"] = holds("bot-key");
  record["hasSignature"] = SignatureArt::exists(folder);
  record["driveAvailable"] = Config::driveFolder().has_value();
  record["version"] = version;
  return record;
}

}  // namespace tavix::PageSettings

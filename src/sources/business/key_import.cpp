#include "sources/business/key_import.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <regex>

#include "core/config.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/atomic_file.h"

namespace tavix::KeyImport {

void importIfPresent() { importFile(Config::supportDir() + "/" + fileName); }

void importFile(const std::string& path) {
  const auto content = JsonText::readFile(path);
  if (!content) return;
  const auto document = JsonText::parseObject(*content);
  if (!document) {
    std::remove(path.c_str());
    log("sales: keys.import unreadable (deleted)");
    return;
  }
  static const std::regex accountRule("^(sales|visits)-[a-z0-9][a-z0-9\\-]*-key$");
  nlohmann::json kept = nlohmann::json::object();
  for (const auto& [name, value] : document->items()) {
    const std::string key = value.is_string() ? Text::trim(value.get<std::string>()) : "";
    if (!std::regex_match(name, accountRule) || key.empty()) {
      log("sales: keys.import skipped " + name);
      continue;
    }
    const bool stored = Keychain::set(name, key);
    const auto back = Keychain::read(name);
    log("sales: key " + name + " imported by the app (" + (stored ? "stored" : "store failed") +
        ", read-back OSStatus " + std::to_string(back.status) + ")");
    if (!stored || back.value != key) kept[name] = key;
  }
  if (kept.empty()) {
    std::remove(path.c_str());
    log("sales: keys.import handled and deleted");
    return;
  }
  // Only the keys that are not in the keychain stay, readable by the user alone.
  try {
    ::chmod(path.c_str(), 0600);
    AtomicFile::write(path, kept.dump());
    ::chmod(path.c_str(), 0600);
    log("sales: keys.import kept " + std::to_string(kept.size()) +
        " key(s) that could not be stored; they are tried again at the next start");
  } catch (const std::exception&) {
    log("sales: keys.import kept unchanged: the keys that could not be stored could not be written back");
  }
}

}  // namespace tavix::KeyImport

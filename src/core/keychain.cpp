#include "core/keychain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "platform/libsecret_store.h"
#include "platform/prefs.h"
#include "version.h"

#ifndef TAVIX_KEYCHAIN_TEAM_ID
#error "TAVIX_KEYCHAIN_TEAM_ID must be defined by the build"
#endif

namespace tavix::Keychain {
namespace {

constexpr const char* kSelfTestAccount = "qa-kc-survive";

std::mutex& stateLock() {
  static std::mutex mu;
  return mu;
}
SecretStore* injectedStore = nullptr;        // guarded by stateLock()
std::optional<bool> decidedDataProtection;  // guarded by stateLock()

SecretStore& storeLocked() {
  static LibsecretStore secretService;
  return injectedStore ? *injectedStore : secretService;
}

SecretStore& store() {
  std::lock_guard lock(stateLock());
  return storeLocked();
}

bool probe(SecretStore& s) {
  const char* legacy = std::getenv("TAVIX_KC_LEGACY");
  if (legacy && std::string_view(legacy) == "1") return false;
  SecretQuery query{SecretQuery::Schema::current, Config::keychainService() + ".probe", "probe", accessGroup()};
  const std::int32_t status = s.read(query, SecretStore::Prompt::never).status;
  return status == SecretStatus::ok || status == SecretStatus::notFound;
}

bool isUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> textOf(const SecretRead& r) {
  if (r.status != SecretStatus::ok || !r.bytes || !isUtf8(*r.bytes)) return std::nullopt;
  return r.bytes;
}

}  // namespace

std::string accessGroup() { return std::string(TAVIX_KEYCHAIN_TEAM_ID) + "." + std::string(Config::bundleID); }

bool dataProtection() {
  std::lock_guard lock(stateLock());
  if (!decidedDataProtection) decidedDataProtection = probe(storeLocked());
  return *decidedDataProtection;
}

std::string backendName() {
  return dataProtection() ? "data-protection keychain (" + accessGroup() + ")" : "login keychain (team-trusted)";
}

SecretQuery base(const std::string& account) {
  if (dataProtection()) return {SecretQuery::Schema::current, Config::keychainService(), account, accessGroup()};
  return legacyBase(account);
}

SecretQuery legacyBase(const std::optional<std::string>& account) {
  return {SecretQuery::Schema::legacy, Config::keychainService(), account, ""};
}

ReadResult read(const std::string& account) {
  const SecretQuery query = base(account);
  const SecretRead r = store().read(query, SecretStore::Prompt::never);
  return {textOf(r), r.status};
}

std::optional<std::string> get(const std::string& account) { return read(account).value; }

bool set(const std::string& account, std::string_view value) {
  const SecretQuery query = base(account);
  const std::int32_t status = store().store(query, value);
  if (status == SecretStatus::ok) return true;
  log("keychain: save failed for " + account + " (OSStatus " + std::to_string(status) + ")");
  return false;
}

void remove(const std::string& account) {
  const SecretQuery query = base(account);
  store().remove(query);
}

std::optional<std::string> legacyReadAllowingUI(const std::string& account) {
  return textOf(store().read(legacyBase(account), SecretStore::Prompt::allowed));
}

void migrate() {
  const std::string flagKey = "keychainMigrated0335." + Config::keychainService();
  Prefs& prefs = Config::prefs();
  if (prefs.getBool(flagKey)) return;

  const SecretList listed = store().list(legacyBase(std::nullopt));
  std::vector<std::string> accounts = listed.accounts;
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());

  const bool current = dataProtection();
  int readable = 0, migrated = 0, notAllowed = 0, failed = 0;
  for (const auto& account : accounts) {
    if (get(account)) {
      ++readable;
      // The current store already answers for this account.
      if (current) store().remove(legacyBase(account));
      continue;
    }
    const auto value = legacyReadAllowingUI(account);
    if (!value) {
      ++notAllowed;
      continue;
    }
    // In the legacy schema base() is the legacy item itself: this stores the
    // value in place. The legacy copy goes only once the value reads back.
    if (!set(account, *value) || get(account) != value) {
      ++failed;
      continue;
    }
    ++migrated;
    if (current) store().remove(legacyBase(account));
  }

  log("keychain: migration 0.3.35 (" + backendName() + "): " + std::to_string(listed.accounts.size()) +
      " legacy item(s) found (list OSStatus " + std::to_string(listed.status) + "); " + std::to_string(readable) +
      " already readable, " + std::to_string(migrated) + " migrated, " + std::to_string(notAllowed) +
      " not allowed/unreadable, " + std::to_string(failed) + " failed");

  const bool listedAll = listed.status == SecretStatus::ok || listed.status == SecretStatus::notFound;
  if (listedAll && failed == 0) prefs.set(flagKey, true);
}

std::string selfTestLine(std::string_view request) {
  std::string result;
  if (request.starts_with("save:")) {
    const bool ok = set(kSelfTestAccount, request.substr(5));
    result = std::string("save ") + (ok ? "ok" : "fail") + " readback=" + std::to_string(read(kSelfTestAccount).status);
  } else if (request == "read") {
    const ReadResult r = read(kSelfTestAccount);
    result = "read status=" + std::to_string(r.status) + " value=" + r.value.value_or("<none>");
  } else if (request == "clear") {
    remove(kSelfTestAccount);
    result = "clear ok";
  }
  return std::string("TAVIX_KC_SELFTEST build=") + Version::build + " service=" + Config::keychainService() +
         " backend=" + backendName() + " " + result;
}

void selfTestIfAsked() {
  const char* request = std::getenv("TAVIX_KC_SELFTEST");
  if (!request) return;
  const std::string line = selfTestLine(request) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

void useStoreForTesting(SecretStore* s) {
  std::lock_guard lock(stateLock());
  injectedStore = s;
  decidedDataProtection.reset();
}

}  // namespace tavix::Keychain

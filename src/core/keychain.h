#pragma once
// Text secrets by account name, kept in the Secret Service under one service
// name (Config::keychainService()). Items live in the current schema (service
// + account + access group) unless the Secret Service cannot answer at the
// first use, or TAVIX_KC_LEGACY is "1": then the whole process uses the legacy
// schema (service + account), where older builds kept their items.
//
// Reads never prompt and never unlock; only legacyReadAllowingUI(), used by
// the migration, may ask the user to unlock a keyring. Values never reach the
// log: log lines name accounts only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace tavix::Keychain {

struct ReadResult {
  std::optional<std::string> value;  // none unless found, readable and UTF-8
  std::int32_t status = SecretStatus::notFound;
};

// "<team id>.<bundle id>"; the same in a sandbox run.
std::string accessGroup();
// True when items use the current schema; decided once, at the first use.
bool dataProtection();
// "data-protection keychain (<access group>)" or "login keychain (team-trusted)".
std::string backendName();

// The item of an account in the store in use.
SecretQuery base(const std::string& account);
// Items in the legacy schema: one account's, or with none every account's.
SecretQuery legacyBase(const std::optional<std::string>& account);

ReadResult read(const std::string& account);
std::optional<std::string> get(const std::string& account);
// True when the value is stored; a failure is logged with the account.
bool set(const std::string& account, std::string_view value);
// Deletes the account's item in the store in use; a legacy copy stays.
// (The name `delete` is taken by the language.)
void remove(const std::string& account);
// Reads a legacy item, allowing the Secret Service to ask the user to unlock
// its keyring. Used only by the migration.
std::optional<std::string> legacyReadAllowingUI(const std::string& account);

// Moves legacy items into the current schema once per service; run at launch.
// A legacy item is deleted only after its value reads back from the current
// store. An item that fails (store or read-back) is tried again at the next
// launch, and so is everything when the legacy items cannot be listed.
void migrate();

// When TAVIX_KC_SELFTEST is set (even empty), prints selfTestLine() of its
// value and a line end to standard output and ends the process with status 0.
// Otherwise returns. The program entry calls it first.
void selfTestIfAsked();
// The self-test's line, after carrying out its request ("save:<text>",
// "read", "clear"; anything else does nothing) on the account "qa-kc-survive".
std::string selfTestLine(std::string_view request);

// Makes every Keychain call use `store` (nullptr: the Secret Service) and
// decides the schema again at the next use. Tests only; not for use while
// other threads call the Keychain.
void useStoreForTesting(SecretStore* store);

}  // namespace tavix::Keychain

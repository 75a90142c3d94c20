#pragma once
// String secrets kept by a secret store (the Secret Service), addressed by
// service and account in one of two schemas:
//   current: service + account + group, the store the program writes to;
//   legacy:  service + account, where items written by older builds live.
// LibsecretStore (libsecret_store.h) is the real one; FakeSecretStore
// (fake_secret_store.h) serves unit tests.
//
// Every operation answers a status number: 0 ok, -25300 not found, -25308
// locked (reading it would need the user), -25291 no secret service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

namespace SecretStatus {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t notFound = -25300;
inline constexpr std::int32_t interactionNotAllowed = -25308;
inline constexpr std::int32_t notAvailable = -25291;
}  // namespace SecretStatus

// Which items an operation addresses.
struct SecretQuery {
  enum class Schema { current, legacy };
  Schema schema = Schema::current;
  std::string service;
  // None addresses every account of the service (listing only).
  std::optional<std::string> account;
  // Used by the current schema only.
  std::string group;
};

struct SecretRead {
  std::optional<std::string> bytes;  // the stored bytes, as stored
  std::int32_t status = SecretStatus::notFound;
};

struct SecretList {
  std::vector<std::string> accounts;  // one per item found, duplicates kept
  std::int32_t status = SecretStatus::notFound;
};

class SecretStore {
 public:
  // Whether an operation may ask the user (to unlock a locked keyring).
  enum class Prompt { never, allowed };

  virtual ~SecretStore() = default;

  // The value of the item the query finds. With Prompt::never a locked item
  // answers interactionNotAllowed and stays locked.
  virtual SecretRead read(const SecretQuery& query, Prompt prompt) = 0;
  // Creates the item, or replaces the value of the one the query finds.
  // Never prompts: a locked keyring answers interactionNotAllowed.
  virtual std::int32_t store(const SecretQuery& query, std::string_view value) = 0;
  // Deletes every item the query finds; locked items are left in place.
  virtual std::int32_t remove(const SecretQuery& query) = 0;
  // The accounts of the items the query finds (its account is ignored).
  // Never prompts.
  virtual SecretList list(const SecretQuery& query) = 0;
};

}  // namespace tavix

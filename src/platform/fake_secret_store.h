#pragma once
// A secret store in memory for unit tests. Items are kept in insertion order
// and may repeat, as in a real service with several keyrings; any item may be
// marked locked. Switches make the whole store missing or make stores fail.

#include <vector>

#include "platform/secret_store.h"

namespace tavix {

class FakeSecretStore final : public SecretStore {
 public:
  struct Item {
    SecretQuery query;  // account always set
    std::string bytes;
    bool locked = false;
  };

  SecretRead read(const SecretQuery& query, Prompt prompt) override;
  std::int32_t store(const SecretQuery& query, std::string_view value) override;
  std::int32_t remove(const SecretQuery& query) override;
  SecretList list(const SecretQuery& query) override;

  // Adds an item without replacing a match.
  void add(const SecretQuery& query, std::string bytes, bool locked = false);
  // The items the query finds.
  std::vector<Item> find(const SecretQuery& query) const;

  // Non-zero: every operation answers this status and changes nothing
  // (notAvailable stands for a missing Secret Service).
  std::int32_t serviceStatus = SecretStatus::ok;
  // Non-zero: store() answers this and stores nothing.
  std::int32_t storeStatus = SecretStatus::ok;
  // store() answers ok but keeps nothing, so a read-back misses.
  bool storeLosesValue = false;
  // Whether the user, when prompted, unlocks a locked item.
  bool promptUnlocks = true;
  // Reads that were allowed to prompt.
  int prompts = 0;

 private:
  std::vector<Item> items_;
};

}  // namespace tavix

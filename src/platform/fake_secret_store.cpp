/*
 * Answers secret queries from a vector scanned in insertion order, with one matching rule for
 * every lookup. The overridden operations first check serviceStatus and stop there when it is not
 * ok. add() and find() skip that check, so a test can set up and inspect items while the service
 * is failing.
 */
#include "platform/fake_secret_store.h"

#include <algorithm>

namespace tavix {
namespace {

bool matches(const SecretQuery& query, const FakeSecretStore::Item& item) {
  if (query.schema != item.query.schema || query.service != item.query.service) return false;
  // A query without an account matches every account. The item's account is dereferenced
  // unchecked, which relies on add() having set it.
  if (query.account && *query.account != *item.query.account) return false;
  // A legacy query ignores the group; any other schema needs it to be equal.
  return query.schema == SecretQuery::Schema::legacy || query.group == item.query.group;
}

}  // namespace

SecretRead FakeSecretStore::read(const SecretQuery& query, Prompt prompt) {
  if (serviceStatus != SecretStatus::ok) return {std::nullopt, serviceStatus};
  // Counts each read that may prompt, even one that finds an unlocked item or nothing.
  if (prompt == Prompt::allowed) ++prompts;
  Item* locked = nullptr;
  for (auto& item : items_) {
    if (!matches(query, item)) continue;
    if (!item.locked) return {item.bytes, SecretStatus::ok};
    // Only a fallback: the scan goes on, because an unlocked match further along is returned
    // without a prompt.
    if (!locked) locked = &item;
  }
  if (!locked) return {std::nullopt, SecretStatus::notFound};
  if (prompt == Prompt::never || !promptUnlocks) return {std::nullopt, SecretStatus::interactionNotAllowed};
  locked->locked = false;  // the user unlocked it
  return {locked->bytes, SecretStatus::ok};
}

std::int32_t FakeSecretStore::store(const SecretQuery& query, std::string_view value) {
  if (serviceStatus != SecretStatus::ok) return serviceStatus;
  if (storeStatus != SecretStatus::ok) return storeStatus;
  if (storeLosesValue) return SecretStatus::ok;
  for (auto& item : items_) {
    if (!matches(query, item)) continue;
    // The first match decides, so a locked item stops the store even when an unlocked duplicate
    // follows it.
    if (item.locked) return SecretStatus::interactionNotAllowed;
    item.bytes = std::string(value);
    return SecretStatus::ok;
  }
  add(query, std::string(value));
  return SecretStatus::ok;
}

std::int32_t FakeSecretStore::remove(const SecretQuery& query) {
  if (serviceStatus != SecretStatus::ok) return serviceStatus;
  std::int32_t status = SecretStatus::notFound;
  std::erase_if(items_, [&](const Item& item) {
    if (!matches(query, item)) return false;
    if (item.locked) {
      status = SecretStatus::interactionNotAllowed;
      return false;
    }
    // A locked match stays and its status sticks: with one locked and one unlocked match, the
    // unlocked one goes and the answer is still interactionNotAllowed.
    if (status == SecretStatus::notFound) status = SecretStatus::ok;
    return true;
  });
  return status;
}

SecretList FakeSecretStore::list(const SecretQuery& query) {
  if (serviceStatus != SecretStatus::ok) return {{}, serviceStatus};
  SecretQuery all = query;
  // The listing covers all accounts, whatever account the query names. Locked items are included
  // and duplicates appear once per item.
  all.account.reset();
  SecretList result;
  for (const auto& item : find(all)) result.accounts.push_back(*item.query.account);
  result.status = result.accounts.empty() ? SecretStatus::notFound : SecretStatus::ok;
  return result;
}

void FakeSecretStore::add(const SecretQuery& query, std::string bytes, bool locked) {
  items_.push_back({query, std::move(bytes), locked});
  // An absent account is stored as an empty one, so matches() and list() can dereference it.
  if (!items_.back().query.account) items_.back().query.account = "";
}

std::vector<FakeSecretStore::Item> FakeSecretStore::find(const SecretQuery& query) const {
  std::vector<Item> found;
  for (const auto& item : items_) {
    if (matches(query, item)) found.push_back(item);
  }
  return found;
}

}  // namespace tavix

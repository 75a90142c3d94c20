/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. A query
 * becomes a schema and a table of attributes; reading, deleting and listing pass these to Search,
 * which connects, searches and settles on a status, while storing connects by itself because it
 * must look at the default keyring first. GLib errors are turned into SecretStatus codes. Each
 * public method holds the same mutex from start to end, including any wait for the user. Only a
 * read with prompting allowed asks for unlocking.
 */
#include "platform/libsecret_store.h"

#include <libsecret/secret.h>

namespace tavix {
namespace {

// The schema name is stored with every item (xdg:schema) and matched by every
// search, so items of one schema never answer a query of the other.
const ::SecretSchema kCurrentSchema = {
    "com.orvanesoft.vendrel-dashboard.Keychain",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"group", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Has no “group”, so attributesOf() must leave that attribute out for legacy queries: libsecret
// checks attributes against the schema given with them.
const ::SecretSchema kLegacySchema = {
    "com.orvanesoft.vendrel-dashboard.LoginKeychain",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

const ::SecretSchema* schemaOf(const SecretQuery& query) {
  return query.schema == SecretQuery::Schema::current ? &kCurrentSchema : &kLegacySchema;
}

GHashTable* attributesOf(const SecretQuery& query) {
  // The table frees its keys and values with g_free, so everything put in must be a g_strdup copy,
  // even the fixed names.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strdup(query.service.c_str()));
  // Without an account the attribute is left out rather than set empty, so a search matches items
  // of every account; list() relies on this.
  if (query.account) g_hash_table_insert(table, g_strdup("account"), g_strdup(query.account->c_str()));
  if (query.schema == SecretQuery::Schema::current) {
    g_hash_table_insert(table, g_strdup("group"), g_strdup(query.group.c_str()));
  }
  return table;
}

// A null error matches neither test and comes out as notAvailable.
std::int32_t statusOf(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretStatus::interactionNotAllowed;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return SecretStatus::notFound;
  // No session bus, no service, a service that does not answer.
  return SecretStatus::notAvailable;
}

// The items the query finds, unlocked ones first. Never unlocks unless asked.
struct Search {
  GList* items = nullptr;  // of SecretItem*, owned
  std::int32_t status = SecretStatus::ok;

  // When connecting fails, `items` stays null, which the destructor accepts. A search that finds
  // nothing sets no error, so the empty list is turned into notFound here; status ok thus means
  // there is at least one item.
  Search(const SecretQuery& query, int flags) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
      status = statusOf(error);
      return;
    }
    g_autoptr(GHashTable) attributes = attributesOf(query);
    items = secret_service_search_sync(service, schemaOf(query), attributes, static_cast<SecretSearchFlags>(flags),
                                       nullptr, &error);
    if (error) {
      status = statusOf(error);
    } else if (!items) {
      status = SecretStatus::notFound;
    }
  }
  // Frees the list and drops the reference on each item, so an item taken from it must not be used
  // once the Search is gone.
  ~Search() { g_list_free_full(items, g_object_unref); }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
};

}  // namespace

SecretRead LibsecretStore::read(const SecretQuery& query, Prompt prompt) {
  std::lock_guard lock(mu_);
  // Without SECRET_SEARCH_ALL the search gives one match at most, which is all a read needs.
  int flags = SECRET_SEARCH_LOAD_SECRETS;
  if (prompt == Prompt::allowed) flags |= SECRET_SEARCH_UNLOCK;
  Search search(query, flags);
  if (search.status != SecretStatus::ok) return {std::nullopt, search.status};

  // Secrets are loaded only for unlocked items; a locked one has none.
  auto* item = static_cast<SecretItem*>(search.items->data);
  g_autoptr(SecretValue) value = secret_item_get_secret(item);
  if (!value) {
    return {std::nullopt,
            secret_item_get_locked(item) ? SecretStatus::interactionNotAllowed : SecretStatus::notAvailable};
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // The length is passed on because a secret may hold NUL bytes. The string copies the bytes
  // before `value` is released, as `data` points into it.
  return {std::string(data, length), SecretStatus::ok};
}

std::int32_t LibsecretStore::store(const SecretQuery& query, std::string_view value) {
  std::lock_guard lock(mu_);
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return statusOf(error);
  g_autoptr(SecretCollection) collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // Checked before the null test below, because a missing default keyring gives a null collection
  // with no error.
  if (error) return statusOf(error);
  // No default keyring: creating one would prompt for its password.
  if (!collection) return SecretStatus::notAvailable;
  // Writing to a locked keyring would prompt to unlock it.
  if (secret_collection_get_locked(collection)) return SecretStatus::interactionNotAllowed;

  g_autoptr(GHashTable) attributes = attributesOf(query);
  g_autoptr(SecretValue) secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  // Only for people to read in a keyring manager; searches go by the attributes. Account “ana”
  // with service “mail” gives “ana (mail)”.
  const std::string label = query.account.value_or("") + " (" + query.service + ")";
  // REPLACE overwrites an item that has the same attributes, so storing again doesn't pile up
  // duplicates.
  g_autoptr(SecretItem) item = secret_item_create_sync(collection, schemaOf(query), attributes, label.c_str(), secret,
                                                       SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  return item ? SecretStatus::ok : statusOf(error);
}

std::int32_t LibsecretStore::remove(const SecretQuery& query) {
  std::lock_guard lock(mu_);
  Search search(query, SECRET_SEARCH_ALL);
  if (search.status != SecretStatus::ok) return search.status;
  // One item that can't be deleted doesn't stop the rest. A later success doesn't clear a failure,
  // and of several failures the last is returned: a locked item followed by a deleted one gives
  // interactionNotAllowed.
  std::int32_t status = SecretStatus::ok;
  for (GList* l = search.items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    // Deleting a locked item would prompt to unlock it.
    if (secret_item_get_locked(item)) {
      status = SecretStatus::interactionNotAllowed;
      continue;
    }
    g_autoptr(GError) error = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &error)) status = statusOf(error);
  }
  return status;
}

SecretList LibsecretStore::list(const SecretQuery& query) {
  std::lock_guard lock(mu_);
  // The caller's query is constant, so the account is cleared on a copy; service, and group for
  // the current schema, still narrow the search.
  SecretQuery all = query;
  all.account.reset();
  Search search(all, SECRET_SEARCH_ALL);
  SecretList result;
  // When nothing matches, the status is notFound and the list of accounts stays empty.
  result.status = search.status;
  for (GList* l = search.items; l; l = l->next) {
    // Attributes are readable on locked items too.
    g_autoptr(GHashTable) attributes = secret_item_get_attributes(static_cast<SecretItem*>(l->data));
    // An item without an account attribute is passed over. Repeated names are kept as they come.
    if (const auto* account = static_cast<const gchar*>(g_hash_table_lookup(attributes, "account"))) {
      result.accounts.emplace_back(account);
    }
  }
  return result;
}

}  // namespace tavix

#pragma once
// The Secret Service (gnome-keyring, KWallet) through libsecret. New items go
// to the default collection; searches cover every collection. No operation
// ever shows a prompt except a read with Prompt::allowed, which may ask the
// user to unlock a locked keyring. A missing Secret Service (no session bus,
// no service, no default keyring) answers SecretStatus::notAvailable.
// Calls are serialised and block until the service answers.

#include <mutex>

#include "platform/secret_store.h"

namespace tavix {

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore() = default;

  SecretRead read(const SecretQuery& query, Prompt prompt) override;
  std::int32_t store(const SecretQuery& query, std::string_view value) override;
  std::int32_t remove(const SecretQuery& query) override;
  SecretList list(const SecretQuery& query) override;

 private:
  std::mutex mu_;
};

}  // namespace tavix

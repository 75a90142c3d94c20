#include "core/hud_crypto.h"
#include "core/log.h"
#include "integrations/feedback.h"
#include "shell/app_delegate.h"

namespace tavix {

void AppDelegate::unlock(const std::string& password) {
  // Key derivation takes a noticeable moment: never on the main thread.
  work_.async([weak = weak_from_this(), password] {
    auto self = weak.lock();
    if (!self) return;
    auto key = HudCrypto::deriveKey(password);
    if (!key) log("data: key derivation failed");
    self->store_.setKey(key);
    self->postMain([key](AppDelegate& app) {
      Feedback::setQueueKey(key);
      app.reloadData(true);
    });
  });
}

}  // namespace tavix

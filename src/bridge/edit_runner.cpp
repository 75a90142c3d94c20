#include "bridge/edit_runner.h"

#include "shell/app_delegate.h"

namespace tavix {

void runEdit(AppDelegate& app, StoreEdit edit, std::optional<std::string> success) {
  app.work().async([weak = app.weak_from_this(), edit = std::move(edit), success = std::move(success)] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store();
    const Refusal refusal = edit(store);
    std::optional<std::string> toast = refusal ? refusal.sentence() : success;
    store.refresh(true);
    std::string data = AppDelegate::dataScript(store);
    self->postMain([data = std::move(data), toast = std::move(toast)](AppDelegate& a) mutable {
      a.sendScript(std::move(data));
      if (toast) a.send("toast", {{"text", *toast}});
    });
  });
}

}  // namespace tavix

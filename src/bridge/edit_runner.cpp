/*
 * Hands a store edit to the delegate, then shows the refusal's sentence or, without one, the
 * optional success text.
 */
#include "bridge/edit_runner.h"

#include "shell/app_delegate.h"

namespace tavix {

void runEdit(AppDelegate& app, StoreEdit edit, std::optional<std::string> success) {
  app.editData(std::move(edit), [success = std::move(success)](AppDelegate& a, const Refusal& refusal) {
    const std::optional<std::string> toast = refusal ? refusal.sentence() : success;
    if (toast) a.send("toast", {{"text", *toast}});
  });
}

}  // namespace tavix

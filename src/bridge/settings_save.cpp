#include "bridge/settings_save.h"

#include "core/settings.h"
#include "shell/app_delegate.h"
#include "shell/page_settings.h"

namespace tavix::SettingsSave {

bool store(AppDelegate& app, const nlohmann::json& record) {
  if (Settings::setCurrent(record)) return true;
  // A record the same as the stored one lost nothing (a key saved on its
  // own, say); the preferences logged the failure.
  if (record == Settings::current()) return true;
  app.send("toast", {{"text", notSavedToast}});
  // The page showed the change as it was made: it shows the kept record again.
  app.send("settings", PageSettings::withAllFlags(app.store().folder()));
  return false;
}

}  // namespace tavix::SettingsSave

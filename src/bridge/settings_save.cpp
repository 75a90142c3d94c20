#include "bridge/settings_save.h"

#include "core/settings.h"
#include "shell/app_delegate.h"

namespace tavix::SettingsSave {

void store(AppDelegate& app, const nlohmann::json& record) {
  if (!Settings::setCurrent(record)) app.send("toast", {{"text", notSavedToast}});
}

}  // namespace tavix::SettingsSave

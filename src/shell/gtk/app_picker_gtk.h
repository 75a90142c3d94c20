#pragma once
// The application chooser on the desktop: a small modal window listing the
// installed applications (their desktop files) by name, with a search field.

#include <vector>

#include "shell/app_picker.h"

typedef struct _GtkApplication GtkApplication;

namespace tavix {

// The applications the desktop shows to the user, sorted by name, one per
// desktop-file id.
std::vector<PickedApp> installedApps();

class GtkAppPicker final : public AppPicker {
 public:
  // The chooser is shown over the application's active window.
  explicit GtkAppPicker(GtkApplication* app) : app_(app) {}

  void pick(const std::string& message, Done done) override;

 private:
  GtkApplication* app_;
};

}  // namespace tavix

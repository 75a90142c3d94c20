#pragma once
// Choosing one of the installed applications (for the microphone and voice
// app lists). GtkAppPicker (app_picker_gtk.h) shows the real choice;
// FakeAppPicker (fake_app_picker.h) serves tests.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix {

struct PickedApp {
  std::string id;    // the desktop-file id without ".desktop"
  std::string name;  // the name the desktop shows
};

class AppPicker {
 public:
  using Done = std::function<void(std::optional<PickedApp>)>;

  virtual ~AppPicker() = default;
  // Shows the choice with `message` and returns at once. done runs once on
  // the main thread: with the chosen app, or with none when the user cancels.
  virtual void pick(const std::string& message, Done done) = 0;
};

}  // namespace tavix

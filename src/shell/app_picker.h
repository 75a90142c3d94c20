#pragma once
// Choosing one of the installed applications (for the microphone and voice
// app lists). GtkAppPicker (app_picker_gtk.h) shows the real choice;
// FakeAppPicker serves tests.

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

// Keeps each request until the test answers it.
class FakeAppPicker final : public AppPicker {
 public:
  void pick(const std::string& message, Done done) override {
    messages.push_back(message);
    waiting.push_back(std::move(done));
  }
  // Answers the oldest request; false when none waits.
  bool answer(std::optional<PickedApp> app) {
    if (waiting.empty()) return false;
    Done done = std::move(waiting.front());
    waiting.pop_front();
    done(std::move(app));
    return true;
  }

  std::vector<std::string> messages;
  std::deque<Done> waiting;
};

}  // namespace tavix

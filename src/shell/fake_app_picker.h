#pragma once
// The app picker of the tests.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_picker.h"

namespace tavix {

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

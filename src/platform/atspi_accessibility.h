#pragma once
// Accessibility over AT-SPI: libatspi runs on a thread of its own with its own
// main context, where every job and every event is handled; each call on
// another application waits at most a quarter of a second. On X11 the window
// manager's active window is watched as well, from the main context: made and
// destroyed on the main thread.

#include <memory>

#include "platform/accessibility.h"

namespace tavix {

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility();
  ~AtspiAccessibility() override;  // runs what is queued, then stops the thread
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  void run(std::function<void(AxTree&)> job) override;
  bool trusted() override;
  void onWindowActivated(std::function<void(int pid)> fn) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavix

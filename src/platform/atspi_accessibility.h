#pragma once
// Accessibility over AT-SPI: libatspi runs on a thread of its own with its own
// main context, where every job and every event is handled; each call on
// another application waits at most a quarter of a second. On X11 the window
// manager's active window is watched as well, from the main context: made and
// destroyed on the main thread.
//
// A session without an accessibility bus (none running and none to start)
// leaves accessibility off for the run: it is said once in the log, no
// application is found and trusted() stays false. libatspi is never started
// then, since it cannot run without that bus.

#include <functional>
#include <memory>
#include <string>

#include "platform/accessibility.h"

namespace tavix {

class AtspiAccessibility final : public Accessibility {
 public:
  // log gets one line when accessibility is off.
  explicit AtspiAccessibility(std::function<void(const std::string&)> log = {});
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

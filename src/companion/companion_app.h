#pragma once
// The companion chat app as the call control sees it: whether it runs, its
// voice buttons (walked, pressed and re-checked off the main thread, answers
// on the main thread), launching it and opening its links without bringing
// it forward, and giving it the front. AxCompanionApp (ax_companion_app.h)
// is the real one; FakeCompanionApp (fake_companion_app.h) serves tests.

#include <functional>
#include <optional>
#include <string>

#include "companion/voice_buttons.h"

namespace tavix {

class CompanionApp {
 public:
  virtual ~CompanionApp() = default;

  // The app's process id; none when it is not running. Cheap, main thread.
  virtual std::optional<int> running() = 0;
  // Other applications' trees can be read (the accessibility bus answers).
  virtual bool trusted() = 0;

  // Walks the tree of process pid.
  virtual void walk(int pid, const WalkOptions& options, std::function<void(VelkWalk)> done) = 0;
  // Presses the element; done gets 0 or an AxError code.
  virtual void press(const AxRef& element, std::function<void(int code)> done) = 0;
  // The element's label while it still matches as a voice button.
  virtual void recheck(const AxRef& element, std::function<void(std::optional<std::string> label)> done) = 0;
  // Asks the app to rebuild its tree, as far as the platform can.
  virtual void refresh(int pid, std::function<void()> done) = 0;
  // The app has a window more than 200 high, on screen or not.
  virtual void hasWindow(int pid, std::function<void(bool)> done) = 0;

  // Starts the app in the background; false when it is not installed.
  virtual bool launch() = 0;
  // Opens one of the app's links in the background.
  virtual bool open(const std::string& url) = 0;
  // Brings the app's window to the front, where the window system allows.
  virtual bool activate(int pid) = 0;
  // The id of the application in front (AppIdentity), this program's own
  // included; "" when the window system does not tell. Main thread.
  virtual std::string frontApp() = 0;
  // Calls fn on the main thread with the process id of each application
  // whose window becomes active; an empty fn stops the calls.
  virtual void onActivated(std::function<void(int pid)> fn) = 0;
};

}  // namespace tavix

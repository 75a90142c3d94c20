#pragma once
// Sleep and wake of the machine, of its screens, and switches of the user
// session. LogindPowerEvents is the real source; FakePowerEvents
// (fake_power_events.h) fires events in tests.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavix {

class PowerEvents {
 public:
  enum class Event {
    willSleep,               // the machine is about to sleep
    didWake,                 // the machine woke
    screensDidSleep,         // the screens went dark (screen saver or lock)
    screensDidWake,          // the screens came back
    sessionDidResignActive,  // another session took the seat
    sessionDidBecomeActive,  // this session has the seat again
  };
  using Handler = std::function<void()>;

  virtual ~PowerEvents() = default;

  // Adds a handler for one event. Handlers run on the main thread, in the
  // order they were added, and stay for the life of the source.
  void on(Event event, Handler handler);

  // True while the screens are asleep.
  virtual bool mainDisplayAsleep() const = 0;

 protected:
  // Runs the handlers of the event.
  void fire(Event event);

 private:
  std::vector<std::pair<Event, Handler>> handlers_;
};

// The real source, on the default main context (create and use it on the
// main thread):
//  - machine sleep and wake: logind's PrepareForSleep on the system bus. A
//    delay lock is held while awake and released once the willSleep handlers
//    have returned, so they finish before the machine sleeps; it is taken
//    again on wake.
//  - session switches: the Active property of this user's logind session.
//  - screens: ActiveChanged of the screen saver on the session bus
//    (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver).
// A bus or service that is missing turns its events off; the rest work.
class LogindPowerEvents final : public PowerEvents {
 public:
  struct Options {
    // Where logind is asked; empty means the system bus. Tests put a
    // stand-in on a private bus.
    std::string logindBusAddress;
    // Told once per bus why its events are off ("power: ...").
    std::function<void(const std::string&)> report;
  };

  explicit LogindPowerEvents(Options options);
  ~LogindPowerEvents() override;

  bool mainDisplayAsleep() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

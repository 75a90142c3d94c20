#pragma once
// Which applications are recording from a microphone. PulseMicUsers
// (pulse_mic_users.h) asks the sound server; FakeMicUsers
// (fake_mic_users.h) serves unit tests.

#include <functional>
#include <set>
#include <string>

namespace tavix {

class MicUsers {
 public:
  virtual ~MicUsers() = default;

  // The ids (AppIdentity) of the applications that have a running recording
  // stream on a microphone, that is a source that is known and is not a
  // monitor of an output. This process's own streams never count. Empty when
  // the sound server cannot be reached. Never blocks on the server.
  virtual std::set<std::string> current() const = 0;

  // Calls changed on the main thread, after the call that sets it, each time
  // what current() answers may have changed; an empty function stops it.
  // Set and cleared on the main thread. Between two calls no change that
  // current() reads was reported, so a watcher need not look.
  virtual void onChange(std::function<void()> changed) = 0;
};

}  // namespace tavix

#pragma once
// MicUsers from the PulseAudio server (PipeWire's pulse server too): the
// recording streams ("source outputs") are kept in a table that the
// connection's subscription to the server's changes keeps up to date on its
// own thread; current() reads the table and never waits for the server.
// While the server is away the table is empty. A change of the table that
// can matter (not of this process's own streams alone) is told through
// onChange.

#include <memory>
#include <string>

#include "platform/mic_users.h"
#include "platform/pulse_connection.h"

namespace tavix {

class PulseMicUsers final : public MicUsers {
 public:
  using Options = PulseConnection::Options;

  // On a connection of its own, or on one shared with other adapters.
  explicit PulseMicUsers(Options options);
  explicit PulseMicUsers(std::shared_ptr<PulseConnection> connection);
  ~PulseMicUsers() override;
  PulseMicUsers(const PulseMicUsers&) = delete;
  PulseMicUsers& operator=(const PulseMicUsers&) = delete;

  std::set<std::string> current() const override;
  void onChange(std::function<void()> changed) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

#pragma once
// MicUsers from the PulseAudio server (PipeWire's pulse server too): the
// recording streams ("source outputs") are kept in a table that a
// subscription to the server's changes keeps up to date on a thread of its
// own; current() reads the table and never waits for the server. When the
// server goes away the table empties, and the connection is tried again.

#include <memory>
#include <string>

#include "platform/mic_users.h"

namespace tavix {

class PulseMicUsers final : public MicUsers {
 public:
  struct Options {
    std::string applicationName;  // this client's application.name
    std::string applicationId;    // this client's application.id
    double retrySeconds = 5.0;    // wait before connecting again
  };

  explicit PulseMicUsers(Options options);
  ~PulseMicUsers() override;
  PulseMicUsers(const PulseMicUsers&) = delete;
  PulseMicUsers& operator=(const PulseMicUsers&) = delete;

  std::set<std::string> current() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix

#pragma once
// One connection to the PulseAudio server (PipeWire's pulse server too) on a
// thread of its own, shared by the adapters that ask the server about
// streams (pulse_mic_users.h, pulse_audio_tap.h). It subscribes to changes of
// sinks, sources, their streams and the server, tells its clients, and when
// the server goes away tells them that too and connects again a few seconds
// later. Its users outside platform/ only create it and hand it on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_identity.h"

struct pa_context;
struct pa_operation;
struct pa_proplist;

namespace tavix {

class PulseConnection {
 public:
  struct Impl;

  struct Options {
    std::string applicationName;  // this client's application.name
    std::string applicationId;    // this client's application.id
    double retrySeconds = 5.0;    // wait before connecting again
    std::string server;           // the server's address; "" the usual one
  };

  // Told on the connection's thread, with its lock held.
  class Client {
   public:
    virtual ~Client() = default;
    // Connected (again): ask the server for what the client keeps.
    virtual void ready(pa_context* context) = 0;
    // The connection is gone: forget what the server said.
    virtual void lost() = 0;
    // Something changed on the server (pa_context_subscribe's event).
    // `type` is a pa_subscription_event_type_t.
    virtual void event(pa_context* context, std::uint32_t type, std::uint32_t index) = 0;
  };

  explicit PulseConnection(Options options);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Adds or removes a client (never from the connection's thread). A client
  // added while connected is told ready at once.
  void add(Client* client);
  void remove(Client* client);

  // Holds the connection's lock: callbacks wait while it is held. Never
  // from the connection's thread, whose callbacks already hold it.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Impl* impl_;
  };

  // With the lock held: the context while connected, else null.
  pa_context* context() const;
  // With the lock held: lets callbacks run while the caller sleeps briefly.
  void waitBriefly() const;

 private:
  std::unique_ptr<Impl> impl_;
};

namespace Pulse {

// A text property of a stream's or client's property list; "" when unset.
std::string prop(const pa_proplist* list, const char* key);
// What the identity rule needs to know of a stream's program.
AppIdentity::Process processOf(const pa_proplist* list);
// Drops an operation the caller does not wait for.
void forget(pa_operation* op);

}  // namespace Pulse

}  // namespace tavix

#pragma once
// The WebSocket client over libsoup 3, each connection on a thread of its own
// (its handlers still run on the main thread, one message per main-loop
// turn): protocol pings are answered by libsoup, incoming messages may be
// large (audio). The client owns those threads: each is joined on the main
// thread once it has ended, and the client's destruction stops every
// connection still running and waits for its thread, so none outlives it.
//
// Its configuration is passed in, never read from the environment.

#include <memory>
#include <string>
#include <vector>

#include "platform/web_socket.h"

namespace tavix {

class SoupWebSocketClient final : public WebSocketClient {
 public:
  struct Options {
    // PEM file (absolute path) of the only certificate authorities to trust;
    // "" trusts the system's store.
    std::string caFile;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": a connection to HOST:PORT
    // goes to the other address instead (tests reach a loopback server this
    // way while the address keeps its host name).
    std::vector<std::string> connectTo;
    // The largest message accepted from the peer.
    std::size_t maxIncomingBytes = 16 * 1024 * 1024;
  };

  SoupWebSocketClient() : SoupWebSocketClient(Options{}) {}
  explicit SoupWebSocketClient(Options options);
  // Main thread. Connections still running end at once, without waiting for
  // their peers; no handler runs after this.
  ~SoupWebSocketClient() override;
  SoupWebSocketClient(const SoupWebSocketClient&) = delete;
  SoupWebSocketClient& operator=(const SoupWebSocketClient&) = delete;

  std::shared_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) override;

 private:
  struct Threads;

  Options options_;
  std::shared_ptr<Threads> threads_;
};

}  // namespace tavix

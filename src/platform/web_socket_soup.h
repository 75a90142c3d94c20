#pragma once
// The WebSocket client over libsoup 3, each connection on a thread of its own
// (its handlers still run on the main thread, one message per main-loop
// turn): protocol pings are answered by libsoup, incoming messages may be
// large (audio).
//
// Its configuration is passed in, never read from the environment.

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

  SoupWebSocketClient() = default;
  explicit SoupWebSocketClient(Options options) : options_(std::move(options)) {}

  std::shared_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) override;

 private:
  Options options_;
};

}  // namespace tavix

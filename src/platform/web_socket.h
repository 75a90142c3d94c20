#pragma once
// WebSocket connections for the whole system. What runs where:
// - connect(): the main thread (the default GLib main context).
// - The handlers: the main thread, one event per main-loop turn, in the
//   order the peer sent them; but `read`, which runs on a thread of the
//   connection's own.
// - sendText(), sendBinary(), close(), isOpen(): any thread. Sends go out in
//   the order they were made, carried by the connection's own thread. That
//   thread waits while the main thread has a bounded amount of the peer's
//   messages still to take in (back-pressure), and sends wait behind it: a
//   main thread that is slow to handle what arrives delays what goes out.
//
// SoupWebSocketClient (web_socket_soup.h) is the real client;
// FakeWebSocketClient (fake_web_socket.h) serves unit tests.

#include <any>
#include <functional>
#include <memory>
#include <string>

namespace tavix {

// Close codes that callers look at.
namespace WebSocketCode {
inline constexpr int normal = 1000;
inline constexpr int goingAway = 1001;
// No close frame arrived: the connection failed or dropped.
inline constexpr int abnormal = 1006;
}  // namespace WebSocketCode

struct WebSocketHandlers {
  // The handshake succeeded; sends are carried from now on.
  std::function<void()> onOpen;
  std::function<void(const std::string& text)> onText;
  std::function<void(const std::string& bytes)> onBinary;
  // Optional, for callers that get large messages: when set, each text or
  // binary message is first handed to `read` on a thread of the connection's
  // own, in order, and `onRead` gets its answer on the main thread in place
  // of onText or onBinary. `read` touches nothing but the message.
  std::function<std::any(bool binary, const std::string& message)> read;
  std::function<void(const std::any& read)> onRead;
  // Once, at the end, unless the connection was closed by this side: the
  // peer's close code (WebSocketCode::abnormal when none arrived) and why, as
  // a sentence ("" for a clean close).
  std::function<void(int code, const std::string& reason)> onClosed;
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;

  // From any thread. A frame sent before the connection opened, or after it
  // closed, is dropped.
  virtual void sendText(std::string text) = 0;
  virtual void sendBinary(std::string bytes) = 0;
  // Closes with that code; no handler runs after this call. From any thread.
  // Dropping the last reference to a connection closes it the same way with
  // WebSocketCode::goingAway.
  virtual void close(int code) = 0;
  // True from onOpen until the connection closes. From any thread.
  virtual bool isOpen() const = 0;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  // Starts opening `url` (ws:// or wss://) and returns at once; the handlers
  // but `read` run on the main thread, and are let go of there. A connection
  // that cannot even start ends with onClosed (WebSocketCode::abnormal).
  // Main thread only.
  virtual std::shared_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) = 0;
};

}  // namespace tavix

/*
 * Records the frames sent on an open socket and plays the peer by calling the stored handlers. The
 * mutex guards the socket's state; handlers are copied under it and called after it is released,
 * so a handler can send or close without deadlock. The client shares ownership of each connection,
 * which keeps the records readable after the caller drops its own pointer.
 */
#include "platform/fake_web_socket.h"

namespace tavix {

void FakeWebSocket::sendText(std::string text) {
  std::lock_guard lock(mu_);
  // Frames sent before open() or after a close are dropped without a report.
  if (open_) sent_.push_back({false, std::move(text)});
}

void FakeWebSocket::sendBinary(std::string bytes) {
  std::lock_guard lock(mu_);
  if (open_) sent_.push_back({true, std::move(bytes)});
}

void FakeWebSocket::close(int code) {
  std::lock_guard lock(mu_);
  // The first code stays: close(1000) followed by close(1001) leaves 1000.
  if (closedWith_ == 0) closedWith_ = code;
  open_ = false;
  // With the handlers gone, later peer events reach nobody, and closing from this side calls no
  // onClosed.
  handlers_ = {};
}

bool FakeWebSocket::isOpen() const {
  std::lock_guard lock(mu_);
  return open_;
}

void FakeWebSocket::open() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    // A peer that opens after this side has closed is ignored, so onOpen cannot follow close().
    if (closedWith_ != 0) return;
    open_ = true;
    handler = handlers_.onOpen;
  }
  if (handler) handler();
}

void FakeWebSocket::receiveText(const std::string& text) { receive(false, text); }

void FakeWebSocket::receiveBinary(const std::string& bytes) { receive(true, bytes); }

void FakeWebSocket::receive(bool binary, const std::string& message) {
  WebSocketHandlers handlers;
  {
    std::lock_guard lock(mu_);
    handlers = handlers_;
  }
  // When read is set it takes every message, text or binary, and its result goes to onRead; onText
  // and onBinary are then not called.
  if (handlers.read) {
    const std::any read = handlers.read(binary, message);
    if (handlers.onRead) handlers.onRead(read);
  } else if (auto handler = binary ? handlers.onBinary : handlers.onText) {
    handler(message);
  }
}

void FakeWebSocket::closeFromPeer(int code, const std::string& reason) {
  std::function<void(int, const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    handler = handlers_.onClosed;
    // Cleared before the call, so a second close from the peer reports nothing. closedWith_ is
    // left alone, as it holds this side's code only.
    handlers_ = {};
  }
  if (handler) handler(code, reason);
}

std::vector<FakeWebSocket::Frame> FakeWebSocket::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<std::string> FakeWebSocket::sentTexts() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& frame : sent_) {
    if (!frame.binary) out.push_back(frame.data);
  }
  return out;
}

int FakeWebSocket::closedWith() const {
  std::lock_guard lock(mu_);
  return closedWith_;
}

std::shared_ptr<WebSocketConnection> FakeWebSocketClient::connect(const std::string& url, WebSocketHandlers handlers) {
  connections_.push_back(std::make_shared<FakeWebSocket>(url, std::move(handlers)));
  return connections_.back();
}

}  // namespace tavix

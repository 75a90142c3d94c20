#pragma once
// A WebSocket client for unit tests: records every connection and what was
// sent on it; the test plays the peer (open, messages, close). Sends are
// recorded at once, from whatever thread makes them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/web_socket.h"

namespace tavix {

class FakeWebSocket final : public WebSocketConnection {
 public:
  struct Frame {
    bool binary = false;
    std::string data;
  };

  FakeWebSocket(std::string url, WebSocketHandlers handlers) : url_(std::move(url)), handlers_(std::move(handlers)) {}

  void sendText(std::string text) override;
  void sendBinary(std::string bytes) override;
  void close(int code) override;
  bool isOpen() const override;

  // The peer's side.
  const std::string& url() const { return url_; }
  void open();
  void receiveText(const std::string& text);
  void receiveBinary(const std::string& bytes);
  // The peer closes (or the connection fails, with WebSocketCode::abnormal).
  void closeFromPeer(int code, const std::string& reason = "");

  std::vector<Frame> sent() const;
  std::vector<std::string> sentTexts() const;
  // The code this side closed with; 0 while it has not.
  int closedWith() const;

 private:
  void receive(bool binary, const std::string& message);

  const std::string url_;
  WebSocketHandlers handlers_;
  mutable std::mutex mu_;
  bool open_ = false;
  int closedWith_ = 0;
  std::vector<Frame> sent_;
};

class FakeWebSocketClient final : public WebSocketClient {
 public:
  std::shared_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) override;

  // Every connection opened so far, oldest first.
  const std::vector<std::shared_ptr<FakeWebSocket>>& connections() const { return connections_; }
  FakeWebSocket* last() const { return connections_.empty() ? nullptr : connections_.back().get(); }

 private:
  std::vector<std::shared_ptr<FakeWebSocket>> connections_;
};

}  // namespace tavix

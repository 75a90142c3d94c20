#include "platform/web_socket_soup.h"

#include <libsoup/soup.h>

#include <atomic>
#include <charconv>

#include "platform/main_thread.h"

namespace tavix {
namespace {

// "HOST:PORT:TO-HOST:TO-PORT" entries: the loopback address for host:port, if any.
GSocketConnectable* connectableFor(const std::vector<std::string>& connectTo, const std::string& host, int port) {
  for (const auto& entry : connectTo) {
    const auto a = entry.find(':');
    const auto b = a == std::string::npos ? a : entry.find(':', a + 1);
    const auto c = b == std::string::npos ? b : entry.rfind(':');
    if (c == std::string::npos || c <= b) continue;
    if (g_ascii_strcasecmp(entry.substr(0, a).c_str(), host.c_str()) != 0) continue;
    if (entry.substr(a + 1, b - a - 1) != std::to_string(port)) continue;
    int toPort = 0;
    const std::string portText = entry.substr(c + 1);
    if (std::from_chars(portText.data(), portText.data() + portText.size(), toPort).ec != std::errc{}) continue;
    return g_network_address_new(entry.substr(b + 1, c - b - 1).c_str(), static_cast<guint16>(toPort));
  }
  return nullptr;
}

// One connection. While it lives on the GLib side (from connect until it has
// closed) it keeps itself alive, so the signal handlers' raw pointer stays valid.
class SoupConnection final : public WebSocketConnection, public std::enable_shared_from_this<SoupConnection> {
 public:
  SoupConnection(SoupWebSocketClient::Options options, WebSocketHandlers handlers)
      : options_(std::move(options)), handlers_(std::move(handlers)) {}

  ~SoupConnection() override = default;

  void start(const std::string& url) {
    keepAlive_ = shared_from_this();
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error);
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    if (!uri || !scheme || (g_ascii_strcasecmp(scheme, "wss") != 0 && g_ascii_strcasecmp(scheme, "ws") != 0) ||
        !g_uri_get_host(uri)) {
      if (error) g_error_free(error);
      if (uri) g_uri_unref(uri);
      failLater("The address is not a WebSocket address.");
      return;
    }
    const bool secure = g_ascii_strcasecmp(scheme, "wss") == 0;
    const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : (secure ? 443 : 80);

    GTlsDatabase* database = nullptr;
    if (!options_.caFile.empty()) {
      database = g_tls_file_database_new(options_.caFile.c_str(), &error);
      if (!database) {
        const std::string why = error ? error->message : "The certificate authority file cannot be read.";
        if (error) g_error_free(error);
        g_uri_unref(uri);
        failLater(why);
        return;
      }
    }
    GSocketConnectable* connectable = connectableFor(options_.connectTo, g_uri_get_host(uri), port);
    session_ = SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "max-conns-per-host", 8, "remote-connectable", connectable,
                                         nullptr));
    // Setting the database at all, even to none, replaces the system's
    // store; left unset, the session checks certificates against it.
    if (database) {
      soup_session_set_tls_database(session_, database);
      g_object_unref(database);
    }
    if (connectable) g_object_unref(connectable);
    message_ = soup_message_new_from_uri("GET", uri);
    g_uri_unref(uri);
    if (!message_) {
      failLater("The address is not a WebSocket address.");
      return;
    }
    cancel_ = g_cancellable_new();
    soup_session_websocket_connect_async(session_, message_, nullptr, nullptr, G_PRIORITY_DEFAULT, cancel_,
                                         &SoupConnection::onConnected, new std::shared_ptr<SoupConnection>(keepAlive_));
  }

  void sendText(std::string text) override { send(SOUP_WEBSOCKET_DATA_TEXT, std::move(text)); }
  void sendBinary(std::string bytes) override { send(SOUP_WEBSOCKET_DATA_BINARY, std::move(bytes)); }

  void close(int code) override {
    if (closedByUs_.exchange(true)) return;
    open_ = false;
    MainThread::post([self = shared_from_this(), code] {
      self->handlers_ = {};
      if (self->cancel_) g_cancellable_cancel(self->cancel_);
      if (self->ws_ && soup_websocket_connection_get_state(self->ws_) == SOUP_WEBSOCKET_STATE_OPEN) {
        // The "closed" signal releases the connection once the peer has answered.
        soup_websocket_connection_close(self->ws_, static_cast<gushort>(code), nullptr);
      } else if (self->ws_) {
        self->release();
      }
    });
  }

  bool isOpen() const override { return open_; }

 private:
  void send(SoupWebsocketDataType type, std::string data) {
    if (!open_) return;
    MainThread::post([self = shared_from_this(), type, data = std::move(data)] {
      if (!self->open_ || !self->ws_ || soup_websocket_connection_get_state(self->ws_) != SOUP_WEBSOCKET_STATE_OPEN)
        return;
      GBytes* bytes = g_bytes_new(data.data(), data.size());
      soup_websocket_connection_send_message(self->ws_, type, bytes);
      g_bytes_unref(bytes);
    });
  }

  void failLater(std::string why) {
    MainThread::post([self = shared_from_this(), why = std::move(why)] { self->finish(WebSocketCode::abnormal, why); });
  }

  static void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<SoupConnection>> holder(static_cast<std::shared_ptr<SoupConnection>*>(data));
    SoupConnection* self = holder->get();
    GError* error = nullptr;
    SoupWebsocketConnection* ws = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    if (!ws) {
      const std::string why = error ? error->message : "The connection failed.";
      if (error) g_error_free(error);
      self->finish(WebSocketCode::abnormal, why);
      return;
    }
    self->ws_ = ws;
    if (self->closedByUs_) {
      self->release();
      return;
    }
    soup_websocket_connection_set_max_incoming_payload_size(ws, self->options_.maxIncomingBytes);
    g_signal_connect(ws, "message", G_CALLBACK(&SoupConnection::onMessage), self);
    g_signal_connect(ws, "error", G_CALLBACK(&SoupConnection::onError), self);
    g_signal_connect(ws, "closed", G_CALLBACK(&SoupConnection::onClosed), self);
    self->open_ = true;
    if (auto handler = self->handlers_.onOpen) handler();
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<SoupConnection*>(data);
    if (self->closedByUs_) return;
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(message, &size));
    const std::string payload(p ? p : "", p ? size : 0);
    auto handler = type == SOUP_WEBSOCKET_DATA_TEXT ? self->handlers_.onText : self->handlers_.onBinary;
    if (handler) handler(payload);
  }

  static void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* self = static_cast<SoupConnection*>(data);
    if (error && self->error_.empty()) self->error_ = error->message;
  }

  static void onClosed(SoupWebsocketConnection* ws, gpointer data) {
    auto* self = static_cast<SoupConnection*>(data);
    int code = soup_websocket_connection_get_close_code(ws);
    std::string why = self->error_;
    if (code == 0) {
      code = WebSocketCode::abnormal;
      if (why.empty()) why = "The connection was lost.";
    } else if (const char* reason = soup_websocket_connection_get_close_data(ws); why.empty() && reason) {
      why = reason;
    }
    self->finish(code, why);
  }

  // The end: tells the owner (unless it closed the connection) and lets go.
  void finish(int code, const std::string& why) {
    auto hold = keepAlive_;
    open_ = false;
    auto handler = closedByUs_ ? nullptr : handlers_.onClosed;
    handlers_ = {};
    release();
    if (handler) handler(code, why);
  }

  void release() {
    auto hold = std::move(keepAlive_);
    if (ws_) {
      g_signal_handlers_disconnect_by_data(ws_, this);
      g_clear_object(&ws_);
    }
    g_clear_object(&message_);
    g_clear_object(&cancel_);
    if (session_) {
      soup_session_abort(session_);
      g_clear_object(&session_);
    }
  }

  SoupWebSocketClient::Options options_;
  WebSocketHandlers handlers_;  // main thread
  std::atomic<bool> open_{false};
  std::atomic<bool> closedByUs_{false};
  std::string error_;
  std::shared_ptr<SoupConnection> keepAlive_;
  SoupSession* session_ = nullptr;
  SoupMessage* message_ = nullptr;
  GCancellable* cancel_ = nullptr;
  SoupWebsocketConnection* ws_ = nullptr;
};

}  // namespace

std::shared_ptr<WebSocketConnection> SoupWebSocketClient::connect(const std::string& url, WebSocketHandlers handlers) {
  auto connection = std::make_shared<SoupConnection>(options_, std::move(handlers));
  connection->start(url);
  return connection;
}

}  // namespace tavix

#include "platform/web_socket_soup.h"

#include <libsoup/soup.h>
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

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

// One connection. libsoup runs on a thread and main context of the
// connection's own, since it reads and hands over messages for as long as
// bytes keep arriving: a peer that never pauses would otherwise hold the
// main loop. What it hands over reaches the main thread one event per
// main-loop turn; while more than kQueuedBytes wait there, the connection's
// thread waits too, reading nothing, so the peer is slowed by the network
// rather than filling memory (and sends, carried by that thread, wait with
// it). The client keeps the connection alive until its thread has ended and
// been joined, on the main thread; the owner's handlers are only ever let go
// of there.
class SoupConnection final : public std::enable_shared_from_this<SoupConnection> {
 public:
  static constexpr std::size_t kQueuedBytes = 4 * 1024 * 1024;

  SoupConnection(SoupWebSocketClient::Options options, WebSocketHandlers handlers)
      : options_(std::move(options)),
        reads_(static_cast<bool>(handlers.read)),
        read_(std::move(handlers.read)),
        handlers_(std::move(handlers)) {}

  ~SoupConnection() {
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
  }

  // Main thread: starts the connection's thread in `thread`, or, when none
  // can be started, hands over the end at once. The thread runs `then` on
  // its way out.
  void start(const std::string& url, std::thread& thread, std::function<void()> then) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    try {
      thread = std::thread([this, url, then = std::move(then)] {
        g_main_context_push_thread_default(context_);
        if (open(url)) g_main_loop_run(loop_);
        // Let what the session left behind finish on this context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        then();
      });
      pthread_setname_np(thread.native_handle(), "tavix.websocket");
    } catch (const std::exception& e) {
      read_ = {};
      hand({Event::Kind::Closed, std::string("The connection could not start: ") + e.what(), WebSocketCode::abnormal});
    }
  }

  // Main thread, once the connection's thread has been joined: what only
  // that thread used is let go of here.
  void joined() { read_ = {}; }

  // Main thread: the client is going away. The connection stops at once,
  // without waiting for the peer, and no handler runs any more.
  void stopNow() {
    {
      std::lock_guard lock(mu_);
      closedByUs_ = true;
    }
    open_ = false;
    room_.notify_all();
    handlers_ = {};
    onItsThread([](SoupConnection& self) {
      if (self.cancel_) g_cancellable_cancel(self.cancel_);
      self.release();
    });
  }

  void sendText(std::string text) { send(SOUP_WEBSOCKET_DATA_TEXT, std::move(text)); }
  void sendBinary(std::string bytes) { send(SOUP_WEBSOCKET_DATA_BINARY, std::move(bytes)); }

  void close(int code) {
    {
      std::lock_guard lock(mu_);
      if (closedByUs_.exchange(true)) return;
    }
    open_ = false;
    room_.notify_all();
    MainThread::post([self = shared_from_this()] { self->handlers_ = {}; });
    onItsThread([code](SoupConnection& self) {
      if (self.cancel_) g_cancellable_cancel(self.cancel_);
      if (self.ws_ && soup_websocket_connection_get_state(self.ws_) == SOUP_WEBSOCKET_STATE_OPEN) {
        // The "closed" signal lets go once the peer has answered.
        soup_websocket_connection_close(self.ws_, static_cast<gushort>(code), nullptr);
      } else if (self.ws_) {
        self.release();
      }
    });
  }

  bool isOpen() const { return open_; }

 private:
  // What the connection's thread hands to the main thread, in order.
  struct Event {
    enum class Kind { Open, Text, Binary, Closed } kind = Kind::Closed;
    std::string data;  // the message, or why the connection closed
    int code = 0;      // the close code
    std::any read;     // what the owner's `read` made of the message, when it has one
    std::size_t bytes = 0;  // the message's size, as counted against kQueuedBytes
  };

  // Runs fn on the connection's thread, unless the connection is gone by then.
  void onItsThread(std::function<void(SoupConnection&)> fn) {
    using Job = std::pair<std::weak_ptr<SoupConnection>, std::function<void(SoupConnection&)>>;
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          if (auto self = job->first.lock()) job->second(*self);
          return G_SOURCE_REMOVE;
        },
        new Job(weak_from_this(), std::move(fn)), [](gpointer data) { delete static_cast<Job*>(data); });
  }

  void send(SoupWebsocketDataType type, std::string data) {
    if (!open_) return;
    onItsThread([type, data = std::move(data)](SoupConnection& self) {
      if (self.closedByUs_ || !self.ws_ || soup_websocket_connection_get_state(self.ws_) != SOUP_WEBSOCKET_STATE_OPEN)
        return;
      GBytes* bytes = g_bytes_new(data.data(), data.size());
      soup_websocket_connection_send_message(self.ws_, type, bytes);
      g_bytes_unref(bytes);
    });
  }

  // The connection's thread: starts the handshake; false when it could not
  // even start (the end is handed over already).
  bool open(const std::string& url) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error);
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    if (!uri || !scheme || (g_ascii_strcasecmp(scheme, "wss") != 0 && g_ascii_strcasecmp(scheme, "ws") != 0) ||
        !g_uri_get_host(uri)) {
      if (error) g_error_free(error);
      if (uri) g_uri_unref(uri);
      hand({Event::Kind::Closed, "The address is not a WebSocket address.", WebSocketCode::abnormal});
      return false;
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
        hand({Event::Kind::Closed, why, WebSocketCode::abnormal});
        return false;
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
      finish(WebSocketCode::abnormal, "The address is not a WebSocket address.");
      return false;
    }
    cancel_ = g_cancellable_new();
    soup_session_websocket_connect_async(session_, message_, nullptr, nullptr, G_PRIORITY_DEFAULT, cancel_,
                                         &SoupConnection::onConnected, this);
    return true;
  }

  static void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SoupConnection*>(data);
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
    self->hand({Event::Kind::Open, "", 0});
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<SoupConnection*>(data);
    if (self->closedByUs_) return;
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(message, &size));
    const bool binary = type != SOUP_WEBSOCKET_DATA_TEXT;
    Event event{binary ? Event::Kind::Binary : Event::Kind::Text, std::string(p ? p : "", p ? size : 0), 0};
    event.bytes = event.data.size();
    if (self->read_) {
      event.read = self->read_(binary, event.data);
      event.data.clear();
    }
    self->hand(std::move(event));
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

  // The connection's thread: the end, handed over; then lets go.
  void finish(int code, const std::string& why) {
    hand({Event::Kind::Closed, why, code});
    release();
  }

  // The connection's thread: lets go of the GLib side and ends the thread's loop.
  void release() {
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
    g_main_loop_quit(loop_);
  }

  // The connection's thread: queues an event for the main thread. A message
  // first waits while too much is queued there, unless this side closes.
  void hand(Event event) {
    const bool message = event.kind == Event::Kind::Text || event.kind == Event::Kind::Binary;
    std::unique_lock lock(mu_);
    if (message) {
      room_.wait(lock, [this] { return queuedBytes_ < kQueuedBytes || closedByUs_; });
      if (closedByUs_) return;
    }
    queuedBytes_ += event.bytes;
    inbox_.push_back(std::move(event));
    if (delivering_) return;
    delivering_ = true;
    // Below the window's redraws: a flood of messages never keeps it from painting.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(source, &SoupConnection::deliverOne, new std::shared_ptr<SoupConnection>(shared_from_this()),
                          [](gpointer data) { delete static_cast<std::shared_ptr<SoupConnection>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  // Main thread: one event per main-loop turn.
  static gboolean deliverOne(gpointer data) {
    SoupConnection& self = **static_cast<std::shared_ptr<SoupConnection>*>(data);
    Event event;
    {
      std::lock_guard lock(self.mu_);
      if (self.inbox_.empty()) {
        self.delivering_ = false;
        return G_SOURCE_REMOVE;
      }
      event = std::move(self.inbox_.front());
      self.inbox_.pop_front();
      self.queuedBytes_ -= event.bytes;
    }
    self.room_.notify_all();
    self.deliver(event);
    std::lock_guard lock(self.mu_);
    if (!self.inbox_.empty()) return G_SOURCE_CONTINUE;
    self.delivering_ = false;
    return G_SOURCE_REMOVE;
  }

  // Main thread: hands one event to the owner's handlers.
  void deliver(const Event& event) {
    switch (event.kind) {
      case Event::Kind::Open:
        if (closedByUs_) return;
        open_ = true;
        if (auto handler = handlers_.onOpen) handler();
        return;
      case Event::Kind::Text:
      case Event::Kind::Binary: {
        if (closedByUs_) return;
        if (reads_) {
          if (auto handler = handlers_.onRead) handler(event.read);
          return;
        }
        auto handler = event.kind == Event::Kind::Text ? handlers_.onText : handlers_.onBinary;
        if (handler) handler(event.data);
        return;
      }
      case Event::Kind::Closed: {
        open_ = false;
        auto handler = closedByUs_ ? nullptr : handlers_.onClosed;
        handlers_ = {};
        if (handler) handler(event.code, event.data);
        return;
      }
    }
  }

  SoupWebSocketClient::Options options_;
  const bool reads_;  // the owner gave a `read`
  std::function<std::any(bool, const std::string&)> read_;  // the connection's thread, until joined
  WebSocketHandlers handlers_;  // main thread
  std::atomic<bool> open_{false};
  std::atomic<bool> closedByUs_{false};

  // Between the connection's thread and the main thread.
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<Event> inbox_;
  std::size_t queuedBytes_ = 0;
  bool delivering_ = false;  // a delivery source is attached to the main context

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // The connection's thread only.
  std::string error_;
  SoupSession* session_ = nullptr;
  SoupMessage* message_ = nullptr;
  GCancellable* cancel_ = nullptr;
  SoupWebsocketConnection* ws_ = nullptr;
};

// What the owner holds: dropping it closes the connection like close(1001).
class Handle final : public WebSocketConnection {
 public:
  explicit Handle(std::shared_ptr<SoupConnection> connection) : connection_(std::move(connection)) {}
  ~Handle() override { connection_->close(WebSocketCode::goingAway); }

  void sendText(std::string text) override { connection_->sendText(std::move(text)); }
  void sendBinary(std::string bytes) override { connection_->sendBinary(std::move(bytes)); }
  void close(int code) override { connection_->close(code); }
  bool isOpen() const override { return connection_->isOpen(); }

 private:
  const std::shared_ptr<SoupConnection> connection_;
};

}  // namespace

// The connections whose thread runs or has not been joined yet. Main thread only.
struct SoupWebSocketClient::Threads {
  struct Running {
    std::thread thread;
    std::shared_ptr<SoupConnection> connection;
  };
  std::map<const SoupConnection*, Running> running;

  // A thread has ended: joined, and its connection let go of, here.
  void reap(const SoupConnection* connection) {
    auto node = running.extract(connection);
    if (node.empty()) return;
    node.mapped().thread.join();
    node.mapped().connection->joined();
  }
};

SoupWebSocketClient::SoupWebSocketClient(Options options)
    : options_(std::move(options)), threads_(std::make_shared<Threads>()) {}

SoupWebSocketClient::~SoupWebSocketClient() {
  auto running = std::move(threads_->running);
  for (auto& [_, r] : running) r.connection->stopNow();
  for (auto& [_, r] : running) {
    r.thread.join();
    r.connection->joined();
  }
}

std::shared_ptr<WebSocketConnection> SoupWebSocketClient::connect(const std::string& url, WebSocketHandlers handlers) {
  auto connection = std::make_shared<SoupConnection>(options_, std::move(handlers));
  const SoupConnection* key = connection.get();
  // The place is taken before the thread starts, so it always has one.
  auto& running = threads_->running[key];
  running.connection = connection;
  connection->start(url, running.thread, [key, threads = std::weak_ptr<Threads>(threads_)] {
    MainThread::post([key, threads] {
      if (auto t = threads.lock()) t->reap(key);
    });
  });
  if (!running.thread.joinable()) threads_->running.erase(key);
  return std::make_shared<Handle>(std::move(connection));
}

}  // namespace tavix

#include "tests/https_server.h"

#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/temp_dir.h"

namespace tavix::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// An unsigned certificate for `key`, naming the issuer (itself when none).
Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial) {
  Cert cert(X509_new());
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

struct Credentials {
  std::string caPem;
  std::string certificatePem;
  std::string serverPem;  // certificate, then key
};

Credentials makeCredentials(const std::vector<std::string>& hosts) {
  Key caKey(EVP_EC_gen("P-256"));
  Cert ca = makeCert(caKey.get(), "Tavix Test CA", nullptr, 1);
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  X509_sign(ca.get(), caKey.get(), EVP_sha256());

  Key key(EVP_EC_gen("P-256"));
  Cert leaf = makeCert(key.get(), hosts.empty() ? "localhost" : hosts.front(), ca.get(), 2);
  std::string names = "IP:127.0.0.1";
  for (const auto& host : hosts) names += ",DNS:" + host;
  addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(leaf.get(), ca.get(), NID_subject_alt_name, names);
  addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  X509_sign(leaf.get(), caKey.get(), EVP_sha256());
  return {pem(ca.get()), pem(leaf.get()), pem(leaf.get()) + pem(key.get())};
}

}  // namespace

std::optional<std::string> HttpsServer::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

struct HttpsServer::Impl {
  std::vector<std::string> hosts;
  TempDir dir;
  std::string caFile;
  std::string certificate;
  int port = 0;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::vector<Request> requests;
  Handler handler;

  std::vector<Frame> frames;
  std::vector<int> clientCloses;
  int pongs = 0;
  struct Peer;
  std::vector<Peer*> peers;  // the server's thread
  SoupServer* server = nullptr;  // the server's thread

  static Request readRequest(SoupServerMessage* msg) {
    Request request;
    request.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    request.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) request.path += std::string("?") + query;
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    soup_message_headers_foreach(
        in,
        [](const char* name, const char* value, gpointer out) {
          static_cast<Request*>(out)->headers.emplace_back(name, value);
        },
        &request);
    if (const char* host = soup_message_headers_get_one(in, "Host")) request.host = host;
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (GBytes* bytes = soup_message_body_flatten(body)) {
      gsize size = 0;
      const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (p) request.body.assign(p, size);
      g_bytes_unref(bytes);
    }
    return request;
  }

  // A chunked answer on its way; the server's thread.
  struct Stream {
    SoupServerMessage* msg = nullptr;
    GMainContext* context = nullptr;
    std::vector<std::string> pieces;
    std::size_t next = 0;
    guint every = 0;
    bool endless = false;
    bool over = false;  // finished, or the client went away

    ~Stream() { g_object_unref(msg); }

    // Sends the next piece and schedules the one after it.
    static void push(const std::shared_ptr<Stream>& st) {
      if (st->over) return;
      const std::string& piece = st->pieces[std::min(st->next, st->pieces.size() - 1)];
      SoupMessageBody* body = soup_server_message_get_response_body(st->msg);
      soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
      ++st->next;
      if (!st->endless && st->next >= st->pieces.size()) {
        soup_message_body_complete(body);
        st->over = true;
      }
      soup_server_message_unpause(st->msg);
      if (st->over) return;
      GSource* later = g_timeout_source_new(st->every);
      g_source_set_callback(
          later,
          [](gpointer p) -> gboolean {
            push(*static_cast<std::shared_ptr<Stream>*>(p));
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<Stream>(st), [](gpointer p) { delete static_cast<std::shared_ptr<Stream>*>(p); });
      g_source_attach(later, st->context);
      g_source_unref(later);
    }
  };

  static void stream(Impl* self, SoupServerMessage* msg, const Reply& reply) {
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(out, reply.contentType.c_str(), nullptr);
    // Pieces already written are let go, so an endless answer costs nothing.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    auto st = std::make_shared<Stream>();
    st->msg = static_cast<SoupServerMessage*>(g_object_ref(msg));
    st->context = self->context;
    st->pieces = reply.pieces;
    st->every = static_cast<guint>(reply.pieceEvery.count());
    st->endless = reply.endless;
    g_signal_connect_data(
        msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer p) {
          (*static_cast<std::shared_ptr<Stream>*>(p))->over = true;
        }),
        new std::shared_ptr<Stream>(st),
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Stream>*>(p); }, static_cast<GConnectFlags>(0));
    soup_server_message_pause(msg);
    Stream::push(st);
  }

  // Runs on the server's thread.
  static void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Under a WebSocket route only the handshake is left to the route.
    const char* upgrade = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Upgrade");
    if (upgrade && g_ascii_strcasecmp(upgrade, "websocket") == 0) return;
    const Request request = readRequest(msg);

    Handler handler;
    {
      std::lock_guard lock(self->mu);
      self->requests.push_back(request);
      handler = self->handler;
    }
    self->arrived.notify_all();

    Reply reply;
    if (handler) {
      reply = handler(request);
    } else {
      reply.body = "{}";
    }
    soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : reply.headers) soup_message_headers_append(out, name.c_str(), value.c_str());
    if (!reply.pieces.empty()) return stream(self, msg, reply);
    if (!reply.body.empty()) {
      soup_server_message_set_response(msg, reply.contentType.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                       reply.body.size());
    }
    if (reply.delay.count() > 0) {
      soup_server_message_pause(msg);
      GSource* later = g_timeout_source_new(static_cast<guint>(reply.delay.count()));
      g_source_set_callback(
          later,
          [](gpointer m) -> gboolean {
            soup_server_message_unpause(static_cast<SoupServerMessage*>(m));
            return G_SOURCE_REMOVE;
          },
          g_object_ref(msg), g_object_unref);
      g_source_attach(later, self->context);
      g_source_unref(later);
    }
  }

  // One WebSocket client and the script it is being played; the server's thread.
  struct Peer {
    Impl* server = nullptr;
    SoupWebsocketConnection* connection = nullptr;
    std::vector<Step> script;
    std::size_t next = 0;
    int received = 0;
    int cues = 0;  // given while this connection was open
    bool closing = false;  // the script closed it
    bool pausing = false;  // a pause step is under way: frames that arrive meanwhile do not cut it short
    int sends = 0;         // of the repeated frame under way

    ~Peer() {
      g_signal_handlers_disconnect_by_data(connection, this);
      g_object_unref(connection);
    }

    void advance() {
      if (pausing) return;
      while (next < script.size() && !closing) {
        const Step& step = script[next];
        if (step.kind == Step::Kind::AwaitFrames && received < step.number) return;
        if (step.kind == Step::Kind::AwaitCue && cues < step.number) return;
        ++next;
        switch (step.kind) {
          case Step::Kind::Text:
          case Step::Kind::Binary: {
            GBytes* bytes = g_bytes_new(step.data.data(), step.data.size());
            soup_websocket_connection_send_message(
                connection, step.kind == Step::Kind::Text ? SOUP_WEBSOCKET_DATA_TEXT : SOUP_WEBSOCKET_DATA_BINARY,
                bytes);
            g_bytes_unref(bytes);
            if (++sends < step.times) {
              --next;  // this step again, after its interval
              return pauseFor(step.number);
            }
            sends = 0;
            break;
          }
          case Step::Kind::AwaitFrames:
          case Step::Kind::AwaitCue:
            break;
          case Step::Kind::Pause:
            return pauseFor(step.number);
          case Step::Kind::Pings:
            soup_websocket_connection_set_keepalive_interval(connection, static_cast<guint>(step.number));
            break;
          case Step::Kind::Close:
            closing = true;
            soup_websocket_connection_close(connection, static_cast<gushort>(step.number),
                                            step.data.empty() ? nullptr : step.data.c_str());
            return;
        }
      }
    }

    // Goes on with the script after `milliseconds`.
    void pauseFor(int milliseconds) {
      GSource* later = g_timeout_source_new(static_cast<guint>(milliseconds));
      g_source_set_callback(
          later,
          [](gpointer p) -> gboolean {
            static_cast<Peer*>(p)->pausing = false;
            static_cast<Peer*>(p)->advance();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      pausing = true;
      g_source_attach(later, server->context);
      pauses.push_back(later);
    }

    std::vector<GSource*> pauses;

    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
      auto* self = static_cast<Peer*>(data);
      gsize size = 0;
      const auto* p = static_cast<const char*>(g_bytes_get_data(message, &size));
      {
        std::lock_guard lock(self->server->mu);
        self->server->frames.push_back({type == SOUP_WEBSOCKET_DATA_BINARY, std::string(p ? p : "", p ? size : 0),
                                        std::chrono::steady_clock::now()});
      }
      self->server->arrived.notify_all();
      ++self->received;
      self->advance();
    }

    static void onPong(SoupWebsocketConnection*, GBytes*, gpointer data) {
      auto* self = static_cast<Peer*>(data);
      std::lock_guard lock(self->server->mu);
      ++self->server->pongs;
    }

    static void onClosed(SoupWebsocketConnection* connection, gpointer data) {
      auto* self = static_cast<Peer*>(data);
      if (!self->closing) {
        const int code = soup_websocket_connection_get_close_code(connection);
        {
          std::lock_guard lock(self->server->mu);
          self->server->clientCloses.push_back(code == 0 ? 1006 : code);
        }
        self->server->arrived.notify_all();
      }
      for (GSource* pause : self->pauses) {
        g_source_destroy(pause);
        g_source_unref(pause);
      }
      std::erase(self->server->peers, self);
      delete self;
    }
  };

  struct Route {
    Impl* server = nullptr;
    std::vector<Step> script;
  };

  static void accept(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* connection,
                     gpointer data) {
    auto* route = static_cast<Route*>(data);
    Impl* self = route->server;
    {
      std::lock_guard lock(self->mu);
      self->requests.push_back(readRequest(msg));
    }
    self->arrived.notify_all();
    auto* peer = new Peer;
    peer->server = self;
    peer->connection = static_cast<SoupWebsocketConnection*>(g_object_ref(connection));
    peer->script = route->script;
    g_signal_connect(connection, "message", G_CALLBACK(&Peer::onMessage), peer);
    g_signal_connect(connection, "closed", G_CALLBACK(&Peer::onClosed), peer);
    g_signal_connect(connection, "pong", G_CALLBACK(&Peer::onPong), peer);
    self->peers.push_back(peer);
    peer->advance();
  }

  void run(const std::string& serverPem, Listen listen, std::promise<int>& started) {
    // This thread alone enters the namespace: the socket it opens lives there.
    if (listen.netns >= 0 && setns(listen.netns, CLONE_NEWNET) != 0) {
      started.set_value(0);
      return;
    }
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(serverPem.c_str(), -1, &error);
    int boundPort = 0;
    if (cert) {
      server = soup_server_new("tls-certificate", cert, nullptr);
      g_object_unref(cert);
      soup_server_add_handler(server, nullptr, serve, this, nullptr);
      GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(listen.port));
      const bool listening = soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &error);
      g_object_unref(address);
      if (listening) {
        GSList* uris = soup_server_get_uris(server);
        if (uris) boundPort = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      }
    }
    if (error) g_error_free(error);
    started.set_value(boundPort);
    if (boundPort > 0) g_main_loop_run(loop);
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
    // Let the closed connections finish their business on this context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

HttpsServer::HttpsServer(std::vector<std::string> hosts) : HttpsServer(std::move(hosts), Listen{}) {}

HttpsServer::HttpsServer(std::vector<std::string> hosts, Listen listen) : impl_(std::make_unique<Impl>()) {
  impl_->hosts = std::move(hosts);
  const Credentials creds = makeCredentials(impl_->hosts);
  impl_->caFile = impl_->dir.write("ca.pem", creds.caPem);
  impl_->certificate = creds.certificatePem;
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::promise<int> started;
  auto port = started.get_future();
  impl_->thread =
      std::thread([this, pemText = creds.serverPem, listen, &started] { impl_->run(pemText, listen, started); });
  impl_->port = port.get();
  if (impl_->port <= 0) {
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
    throw std::runtime_error("the test HTTPS server could not start (is glib-networking installed? is port " +
                             std::to_string(listen.port) + " free?)");
  }
}

HttpsServer::~HttpsServer() {
  // Quits from inside the loop, so a loop that has not started yet still ends.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

int HttpsServer::port() const { return impl_->port; }

const std::string& HttpsServer::caFile() const { return impl_->caFile; }

const std::string& HttpsServer::certificate() const { return impl_->certificate; }

std::vector<std::string> HttpsServer::connectTo() const {
  std::vector<std::string> out;
  for (const auto& host : impl_->hosts) out.push_back(host + ":443:127.0.0.1:" + std::to_string(impl_->port));
  return out;
}

void HttpsServer::setHandler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

bool HttpsServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

}  // namespace tavix::testing

namespace tavix::testing {

void HttpsServer::addWebSocketRoute(const std::string& path, std::vector<Step> script) {
  struct Call {
    Impl* impl;
    std::string path;
    std::vector<Step> script;
    std::promise<void> done;
  } call{impl_.get(), path, std::move(script), {}};
  auto done = call.done.get_future();
  g_main_context_invoke(
      impl_->context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        auto* route = new Impl::Route{c->impl, std::move(c->script)};
        soup_server_add_handler(c->impl->server, c->path.c_str(), &Impl::serve, c->impl, nullptr);
        soup_server_add_websocket_handler(
            c->impl->server, c->path.c_str(), nullptr, nullptr, &Impl::accept, route,
            [](gpointer r) { delete static_cast<Impl::Route*>(r); });
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

void HttpsServer::cue() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        for (Impl::Peer* peer : impl->peers) ++peer->cues;
        // A peer may close, and go, as it advances.
        const std::vector<Impl::Peer*> waiting = impl->peers;
        for (Impl::Peer* peer : waiting) {
          if (std::find(impl->peers.begin(), impl->peers.end(), peer) != impl->peers.end()) peer->advance();
        }
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

std::vector<HttpsServer::Frame> HttpsServer::frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

std::vector<int> HttpsServer::clientCloses() const {
  std::lock_guard lock(impl_->mu);
  return impl_->clientCloses;
}

int HttpsServer::pongs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pongs;
}

}  // namespace tavix::testing

#pragma once
// A loopback HTTPS server for tests, in the test process: a libsoup server
// on its own thread, with a certificate for the given host names signed by a
// certificate authority made fresh for each server. A client reaches it by
// trusting caFile() and connecting through connectTo(), so addresses keep
// their real-looking host names ("https://hook.test/x").
//
// It records every request and answers what the test's handler returns.
// WebSocket routes record every frame a client sends, in order, and play a
// script to each client that connects.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::testing {

class HttpsServer {
 public:
  struct Request {
    std::string method;
    std::string host;  // the Host header
    std::string path;  // with the query, if any
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(const std::string& name) const;
  };

  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "application/json";
    // The answer is held back this long (for time-outs).
    std::chrono::milliseconds delay{0};
    // When given, the body is sent chunked instead of `body`: these pieces,
    // the first at once, then one every `pieceEvery`; with `endless` the
    // last piece repeats until the client goes away.
    std::vector<std::string> pieces;
    std::chrono::milliseconds pieceEvery{0};
    bool endless = false;
  };

  using Handler = std::function<Reply(const Request&)>;

  // Where the server listens: 127.0.0.1 at `port` (0: any free port), in
  // the network namespace `netns` (an open /proc/PID/ns/net; -1: the test's own).
  struct Listen {
    int port = 0;
    int netns = -1;
  };

  // Serves HTTPS on 127.0.0.1 with a certificate for `hosts`.
  explicit HttpsServer(std::vector<std::string> hosts = {"localhost"});
  HttpsServer(std::vector<std::string> hosts, Listen listen);
  ~HttpsServer();

  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const;
  // The PEM file of the certificate authority that signed the server's certificate.
  const std::string& caFile() const;
  // The server's own certificate (PEM).
  const std::string& certificate() const;
  // "HOST:443:127.0.0.1:PORT" for each host: a client connecting this way
  // reaches this server for https://HOST/ addresses.
  std::vector<std::string> connectTo() const;

  // Decides the answers; until set, every request gets 200 with "{}".
  void setHandler(Handler handler);

  std::vector<Request> requests() const;
  // Waits until at least n requests have arrived.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Frame {
    bool binary = false;
    std::string data;
    std::chrono::steady_clock::time_point arrived{};
  };

  // One step of what a WebSocket route does for each client, in order.
  struct Step {
    enum class Kind { Text, Binary, AwaitFrames, AwaitCue, Pause, Close, Pings };
    Kind kind = Kind::Text;
    std::string data;  // the frame sent, or the close reason
    // frames awaited (counted on this connection), cues awaited, milliseconds
    // (of a pause, or between the sends of a repeated frame), the close code, or seconds
    // between pings
    int number = 0;
    int times = 1;  // how often a text or binary frame is sent

    static Step text(std::string data) { return {Kind::Text, std::move(data), 0}; }
    // The same text frame `times` times, one every `everyMilliseconds`; the
    // script goes on after the last.
    static Step textRepeated(std::string data, int times, int everyMilliseconds) {
      return {Kind::Text, std::move(data), everyMilliseconds, times};
    }
    static Step binary(std::string data) { return {Kind::Binary, std::move(data), 0}; }
    static Step awaitFrames(int count) { return {Kind::AwaitFrames, "", count}; }
    // Waits until the test has called cue() `count` times while this connection was open.
    static Step awaitCue(int count) { return {Kind::AwaitCue, "", count}; }
    static Step pause(int milliseconds) { return {Kind::Pause, "", milliseconds}; }
    static Step close(int code, std::string reason = "") { return {Kind::Close, std::move(reason), code}; }
    // From now on a protocol ping every `seconds`.
    static Step pings(int seconds) { return {Kind::Pings, "", seconds}; }
  };

  // Serves WebSocket clients at `path`; the handshake is recorded as a request.
  void addWebSocketRoute(const std::string& path, std::vector<Step> script);
  // Lets scripts waiting on a cue go on.
  void cue();
  // Every frame the WebSocket clients sent, in arrival order.
  std::vector<Frame> frames() const;
  // The close codes clients closed with, in order (a drop without a close frame is 1006).
  std::vector<int> clientCloses() const;
  // Protocol pongs the clients answered the route's pings with.
  int pongs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix::testing

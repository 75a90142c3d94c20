#pragma once
// HTTPS requests for the whole system. A request runs in the background with
// a time-out; its completion runs once, on a serial queue of the caller's
// choice or on the main thread.
//
// Redirects are never followed blindly. A request that carries a credential
// (one of HttpRules::credentialHeaders) or a confidential body follows a
// redirect only from https to https on the same host, a leading "www."
// ignored, and keeps its headers; any other redirect of such a request is
// refused and the redirect response itself is the answer. Requests without a
// credential follow redirects between http and https addresses.
//
// Every answer is bounded: a body that passes the request's limit (after
// any gzip or deflate decoding) ends the transfer as `tooLarge`.
//
// CurlHttp (http_curl.h) is the real client; FakeHttp (http_fake.h) serves
// unit tests.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix {

class SerialQueue;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The largest answer body an API request takes, decoded.
inline constexpr std::size_t kMaxAnswerBytes = 16u * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // The longest silence: when no byte is sent or received for this long
  // (connecting included) the request ends as timed out. A slow answer that
  // keeps arriving is not cut.
  double timeoutSeconds = 60.0;
  // The whole exchange, redirects included, whatever keeps arriving.
  double totalSeconds = 300.0;
  // The largest body taken, decoded; a longer answer ends as `tooLarge`.
  std::size_t maxBodyBytes = kMaxAnswerBytes;
  // False: a redirect is never followed; its response is the answer.
  bool followRedirects = true;
  // The body is the user's own (a report, say): redirects follow the
  // credential rule even when no credential header is sent.
  bool confidential = false;
  // When set, the answer's body goes into this new file (made by the client
  // for this user only, never through a link) instead of
  // HttpResponse::body, so a large download is never held in memory. The
  // file holds the body of whatever response arrived; when none did, the
  // client removes it.
  std::string saveTo;
};

// Why no response arrived, in the kinds that callers word for users.
enum class HttpFailure {
  none,            // a response arrived, whatever its status
  hostNotFound,    // the host name could not be resolved
  connectionLost,  // the connection broke or closed without an answer
  offline,         // the host name could not be resolved while the machine reports no network
  timedOut,        // silent for the request's time-out, or past its total
  insecure,        // no trusted TLS connection (handshake or certificate)
  tooLarge,        // the answer passed the request's size limit; the transfer was stopped
  refused,         // the request was never sent (unsafe header, unsupported address)
  other,           // any other transport failure
};

struct HttpResponse {
  // The HTTP status, or 0 when no response arrived.
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // The address that gave this answer (after any redirects followed).
  std::string url;
  // Why no response arrived, as a sentence; "" when one did, whatever its status.
  std::string error;
  HttpFailure failure = HttpFailure::none;
  // libcurl's own code for the failure (CURLcode); 0 when none or not libcurl's.
  int curlCode = 0;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class Http {
 public:
  using Completion = std::function<void(const HttpResponse&)>;

  virtual ~Http() = default;

  // Starts the request and returns at once. done runs exactly once, on
  // `queue` when one is given, else on the main thread.
  virtual void send(HttpRequest request, Completion done, SerialQueue* queue = nullptr) = 0;

  // The process-wide client: a CurlHttp with the system's trust store.
  static Http& shared();
  // Makes shared() return `http` (nullptr: the real client again). Tests only.
  static void useForTesting(Http* http);

  // Whether the machine reports a network, as the network monitor that
  // feeds this client last said (true until it says otherwise). A name that
  // cannot be resolved while there is none fails as `offline`. Any thread.
  void setNetworkUp(bool up) { networkUp_.store(up); }
  bool networkUp() const { return networkUp_.load(); }

 private:
  std::atomic<bool> networkUp_{true};
};

// The sentences of failures that callers may show as they are.
namespace HttpSentence {
inline constexpr const char* tooLarge = "The server's answer was too large.";
inline constexpr const char* offline = "No internet connection.";
}  // namespace HttpSentence

// The parts of an address that the rules below look at.
struct HttpUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets for IPv6
};

namespace HttpRules {

// A well-formed absolute address with a scheme and a host; none otherwise.
std::optional<HttpUrl> parse(const std::string& url);
// The address written back from its parsed parts (the form a link is handed
// on in): none when it does not parse, or when its authority holds a
// backslash, a blank or a control character, which programs read in
// different ways ("https://a.example\@b.example/" goes to a.example in a
// browser, to b.example in a parser).
std::optional<std::string> writtenBack(const std::string& url);
// The address `location` names, read against the address that answered.
std::optional<std::string> resolve(const std::string& base, const std::string& location);

// Every header that carries a credential, in one place: a request with one
// of these never follows a redirect to another host or to http.
inline constexpr std::array<std::string_view, 4> credentialHeaders = {
    "Authorization",           // bearer keys: sources, webhooks
    "X-API-Key",               // website and JSON feeds
    "X-Shopify-Access-Token",  // the shop's token
    "xi-api-key",              // the voice service's key
};

bool isCredentialHeader(std::string_view name);
// A credential header, or a confidential body.
bool carriesCredential(const HttpRequest& request);
// Hosts compared without case and without a leading "www.".
bool sameHost(std::string_view a, std::string_view b);
// Whether a redirect from `from` to `to` may be followed by this request.
bool mayFollow(const HttpRequest& request, const std::string& from, const std::string& to);
// The request a followed redirect sends: 303 (and 301/302 after a POST)
// turn into a GET without a body; other statuses repeat the request.
HttpRequest redirected(const HttpRequest& request, int status, const std::string& to);
bool isRedirect(int status);
// Why the request cannot go out as given (a header name or value that could
// split the header block, an address that is not http or https), as a
// sentence; none when it can.
std::optional<std::string> refusal(const HttpRequest& request);

}  // namespace HttpRules
}  // namespace tavix

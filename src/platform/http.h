#pragma once
// HTTPS requests for the whole system. A request runs in the background with
// a time-out; its completion runs once, on a serial queue of the caller's
// choice or on the main thread.
//
// Redirects are never followed blindly. A request that carries a credential
// (an "Authorization", "X-API-Key" or shop access-token header) follows a
// redirect only from https to https on the same host, a leading "www."
// ignored, and keeps its headers; any other redirect of such a request is
// refused and the redirect response itself is the answer. Requests without a
// credential follow redirects between http and https addresses.
//
// CurlHttp (http_curl.h) is the real client; FakeHttp (http_fake.h) serves
// unit tests.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix {

class SerialQueue;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // For the whole exchange, redirects included.
  double timeoutSeconds = 60.0;
  // False: a redirect is never followed; its response is the answer.
  bool followRedirects = true;
};

// Why no response arrived, in the kinds that callers word for users.
enum class HttpFailure {
  none,            // a response arrived, whatever its status
  hostNotFound,    // the host name could not be resolved
  connectionLost,  // the connection broke or closed without an answer
  timedOut,        // no complete answer within the request's time-out
  insecure,        // no trusted TLS connection (handshake or certificate)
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
};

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

bool isCredentialHeader(std::string_view name);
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
// split the header block, an address that is not http or https); none when it can.
std::optional<std::string> refusal(const HttpRequest& request);

}  // namespace HttpRules
}  // namespace tavix

/*
 * Decides which requests may be sent and which redirects may be followed, using libcurl's URL
 * parser to take addresses apart. For a redirect, isRedirect() judges the status, resolve() finds
 * the target, mayFollow() gives permission and redirected() builds the next request. These rules
 * keep no state; what is shared is the client returned by Http::shared() and the override for
 * tests.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>

#include "platform/http_curl.h"

namespace tavix {
namespace {

std::atomic<Http*> testClient{nullptr};

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view withoutWww(std::string_view host) {
  if (host.size() > 4 && equalsNoCase(host.substr(0, 4), "www.")) host.remove_prefix(4);
  return host;
}

// Owns one libcurl URL handle. h is null when allocation fails, so it is checked before an address
// is set.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    // An absent part is an error to libcurl and becomes none here. The returned string belongs to
    // libcurl's allocator, hence the copy and curl_free.
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s = out;
    curl_free(out);
    return s;
  }
};

// The rule for methods and header names: not empty, and only visible ASCII without the separators
// listed here.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == ';' || c == '"' || c == '/' ||
        c == '[' || c == ']' || c == '?' || c == '=' || c == '{' || c == '}' || c == '\\' || c == '<' || c == '>' ||
        c == '@') {
      return false;
    }
  }
  return true;
}

bool isSafeValue(std::string_view s) {
  for (char c : s) {
    // A line break would end the header early and turn the rest of the value into a new one; a
    // zero byte would cut it short as a C string.
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

Http& Http::shared() {
  // Read on every call, so an override takes effect at the next shared(); a reference obtained
  // earlier still points to the previous client.
  if (Http* http = testClient.load()) return *http;
  // Never destroyed: requests may still complete while the process ends.
  static CurlHttp* client = new CurlHttp();
  return *client;
}

void Http::useForTesting(Http* http) { testClient.store(http); }

namespace HttpRules {

std::optional<HttpUrl> parse(const std::string& url) {
  // "scheme://" followed by the host itself: "https:///x", which libcurl
  // would read as "https://x", has no host.
  const auto sep = url.find("://");
  if (sep == std::string::npos || sep + 3 >= url.size() || url[sep + 3] == '/' || url[sep + 3] == '\\') {
    return std::nullopt;
  }
  UrlHandle u;
  // The flag lets schemes unknown to libcurl parse too, so a result does not mean the address can
  // be fetched; refusal() and mayFollow() check the scheme themselves.
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  std::string h = lower(*host);
  // An IPv6 host comes back in brackets: "[::1]" becomes "::1".
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return HttpUrl{lower(*scheme), h};
}

std::optional<std::string> writtenBack(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  const auto authorityEnd = url.find_first_of("/?#", sep + 3);
  for (unsigned char c : url.substr(sep + 3, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - sep - 3)) {
    if (c == '\\' || c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  // Adds the rule about a missing host, which libcurl alone would not enforce.
  if (!parse(url)) return std::nullopt;
  UrlHandle u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  UrlHandle u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  // A fragment never travels to the server.
  curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
  return u.get(CURLUPART_URL);
}

bool isCredentialHeader(std::string_view name) {
  for (std::string_view known : credentialHeaders) {
    if (equalsNoCase(name, known)) return true;
  }
  return false;
}

bool carriesCredential(const HttpRequest& request) {
  if (request.confidential) return true;
  for (const auto& header : request.headers) {
    if (isCredentialHeader(header.first)) return true;
  }
  return false;
}

bool sameHost(std::string_view a, std::string_view b) { return equalsNoCase(withoutWww(a), withoutWww(b)); }

bool mayFollow(const HttpRequest& request, const std::string& from, const std::string& to) {
  const auto source = parse(from);
  const auto target = parse(to);
  // An address that does not parse, on either side, means the redirect is not followed.
  if (!source || !target || !request.followRedirects) return false;
  if (target->scheme != "http" && target->scheme != "https") return false;
  if (!carriesCredential(request)) return true;
  // Both ends must be https, so even a step up from http to https is refused when a credential is
  // carried.
  return source->scheme == "https" && target->scheme == "https" && sameHost(source->host, target->host);
}

bool isRedirect(int status) {
  // Other 3xx statuses, such as 304, are not redirects here.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpRequest redirected(const HttpRequest& request, int status, const std::string& to) {
  HttpRequest next = request;
  next.url = to;
  // A PUT answered with 302 stays a PUT and keeps its body, while a POST becomes a GET. A HEAD
  // stays a HEAD even after 303, and 307 and 308 change only the address.
  const bool toGet =
      (status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST");
  if (toGet) {
    next.method = "GET";
    next.body.clear();
    // These two headers described the body just dropped. The others stay, credentials included, so
    // mayFollow() has to agree before this request is sent.
    std::erase_if(next.headers, [](const auto& h) {
      return equalsNoCase(h.first, "Content-Type") || equalsNoCase(h.first, "Content-Length");
    });
  }
  return next;
}

// Reports the first problem found, in the order address, method, headers. An empty header value
// passes, but an empty name does not.
std::optional<std::string> refusal(const HttpRequest& request) {
  const auto url = parse(request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return "That address can't be fetched: only https and http addresses can.";
  if (!isToken(request.method)) return "The request's method cannot be sent.";
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isSafeValue(value)) return "The request has a header that cannot be sent.";
  }
  return std::nullopt;
}

}  // namespace HttpRules
}  // namespace tavix

/*
 * Splits an absolute address with libcurl's URL API and joins it again by plain concatenation.
 * parse() reads each part through a short-lived Handle and cuts the query at "&"; text() puts the
 * separators back. Neither decodes percent-escapes, so a caller that changes a field must store
 * text that is already encoded. decodedName() stands apart, for looking at an item's name without
 * altering the stored one.
 */
#include "platform/url_parts.h"

#include <curl/curl.h>

namespace tavix {
namespace {

struct Handle {
  CURLU* h = curl_url();
  ~Handle() { curl_url_cleanup(h); }
  // Flags of 0 leave escapes undecoded and add no default port. A part that is absent comes back
  // as "", the same as an empty one.
  std::string get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return "";
    std::string s = out;
    curl_free(out);
    return s;
  }
};

}  // namespace

std::optional<UrlParts> UrlParts::parse(const std::string& url) {
  if (url.find("://") == std::string::npos) return std::nullopt;
  Handle u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts p;
  p.scheme = u.get(CURLUPART_SCHEME);
  p.user = u.get(CURLUPART_USER);
  p.password = u.get(CURLUPART_PASSWORD);
  p.host = u.get(CURLUPART_HOST);
  // text() adds the brackets again when it sees a colon in the host.
  if (p.host.size() > 1 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  p.port = u.get(CURLUPART_PORT);
  p.path = u.get(CURLUPART_PATH);
  // libcurl gives "/" for an address without a path.
  const auto afterHost = url.find('/', url.find("://") + 3);
  if (afterHost == std::string::npos && p.path == "/") p.path = "";
  char* raw = nullptr;
  if (curl_url_get(u.h, CURLUPART_QUERY, &raw, 0) == CURLUE_OK && raw) {
    p.hasQuery = true;
    const std::string q = raw;
    curl_free(raw);
    std::size_t start = 0;
    while (start <= q.size()) {
      const auto end = q.find('&', start);
      const std::string item = q.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Empty items are dropped: "a=1&&b" gives a with "1", then b without a value.
      if (!item.empty()) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
          p.query.emplace_back(item, std::nullopt);
        } else {
          // Only the first "=" splits: "a=b=c" is a with "b=c", and "a=" has an empty value, which
          // text() writes back with its "=".
          p.query.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return p;
}

std::string UrlParts::text() const {
  std::string s = scheme + "://";
  if (!user.empty() || !password.empty()) s += user + (password.empty() ? "" : ":" + password) + "@";
  s += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) s += ":" + port;
  s += path;
  if (!query.empty()) {
    s += "?";
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (i) s += "&";
      s += query[i].first;
      if (query[i].second) s += "=" + *query[i].second;
    }
  }
  return s;
}

std::string UrlParts::decodedName(const std::string& name) {
  int length = 0;
  char* out = curl_easy_unescape(nullptr, name.c_str(), static_cast<int>(name.size()), &length);
  if (!out) return name;
  // Built from the length, since a decoded %00 would end a C string early.
  std::string s(out, static_cast<std::size_t>(length));
  curl_free(out);
  return s;
}

}  // namespace tavix

#pragma once
// The one HTTPS GET of the sales sources and the one sentence for each way
// it can fail. The business sources' runner shares the failure map.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/url_parts.h"

namespace tavix {

class SerialQueue;

// An adapter's or a request's outcome: a JSON value, or one sentence for the user.
struct SalesOutcome {
  nlohmann::json value;
  std::optional<std::string> failure;

  static SalesOutcome ok(nlohmann::json v) { return {std::move(v), std::nullopt}; }
  static SalesOutcome fail(std::string sentence) { return {nullptr, std::move(sentence)}; }
  bool good() const { return !failure; }
};

// Where a run's requests go and where their answers arrive.
struct SalesSession {
  Http& http;
  SerialQueue& queue;
  double timeoutSeconds = 20.0;
  // Wall-clock time for fetch stamps and today's window.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  std::string stamp() const;  // now() as "2026-03-01T09:30:00Z"
};

// Completes an adapter's run exactly once.
using SourceDone = std::function<void(SalesOutcome)>;

// Where an address came from: typed by the user (a shop, a feed), or built
// by the program on a service's own host. A name that can't be found is a
// wrong address only when it was typed.
enum class AddressKind { typed, builtIn };

namespace SalesFetch {

// The host of an address ("" when it has none).
std::string hostOf(const std::string& url);

// A typed address made HTTPS: "http://" becomes "https://", a missing
// scheme is "https://"; otherwise the text as typed.
std::string httpsText(std::string typed);
// httpsText() as components; none when it does not parse or its scheme is
// another.
std::optional<UrlParts> httpsParts(std::string typed);

// The sentence for a response that is not a usable 2xx JSON answer, or none
// when the body parses (then `parsed` holds it). `url` is the address asked
// for: its host names the site, never a redirect target's.
std::optional<std::string> failureOf(const HttpResponse& response, const std::string& url,
                                     nlohmann::json* parsed, AddressKind kind = AddressKind::typed);

// The sentence for a name that can't be found: "Check the address" for a
// typed one, the connection for one of the program's own.
std::string notFoundSentence(const std::string& host, AddressKind kind);

// GETs url with the headers and "Accept: application/json"; done runs once,
// on the session's queue.
void getJSON(const SalesSession& session, const std::string& url, HttpHeaders headers,
             std::function<void(SalesOutcome)> done, AddressKind kind = AddressKind::typed);
// The same, handing on the answer's headers too (paging links).
void getJSONPage(const SalesSession& session, const std::string& url, HttpHeaders headers,
                 std::function<void(SalesOutcome, const HttpHeaders&)> done, AddressKind kind = AddressKind::typed);

// The address of a "Link" header's rel="next" entry, or none.
std::optional<std::string> nextLink(const std::string& link);

}  // namespace SalesFetch
}  // namespace tavix

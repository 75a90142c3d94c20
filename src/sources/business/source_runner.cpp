#include "sources/business/source_runner.h"

#include <strings.h>

#include "core/graphemes.h"
#include "core/json_text.h"
#include "core/text.h"

namespace tavix::Universal {

using nlohmann::json;

SrcOutcome outcomeOf(const HttpResponse& r, const std::string& service, const std::string& url, AddressKind kind) {
  const std::string host = SalesFetch::hostOf(url);
  switch (r.failure) {
    case HttpFailure::none:
      break;
    case HttpFailure::hostNotFound:
      // A service's own host that can't be found is a connection to try
      // again, not a wrong address.
      return SrcOutcome::fail(kind == AddressKind::typed ? SrcState::notFound : SrcState::busy,
                              SalesFetch::notFoundSentence(host, kind));
    case HttpFailure::offline:
    case HttpFailure::connectionLost:
      return SrcOutcome::fail(SrcState::busy, HttpSentence::offline);
    case HttpFailure::tooLarge:
      return SrcOutcome::fail(SrcState::fileInvalid, HttpSentence::tooLarge);
    case HttpFailure::timedOut:
      return SrcOutcome::fail(SrcState::busy, service + " is busy (no answer in time).");
    case HttpFailure::insecure:
    case HttpFailure::refused:
    case HttpFailure::other:
      // The number is libcurl's own code for the failure.
      if (r.curlCode == 0) return SrcOutcome::fail(SrcState::busy, service + " couldn't be reached.");
      return SrcOutcome::fail(SrcState::busy, service + " couldn't be reached (" + std::to_string(r.curlCode) + ").");
  }
  // Outside input: the checked parser takes only an object or an array of
  // bounded depth.
  auto parsed = JsonText::parseDocument(r.body);
  if (r.status >= 200 && r.status <= 299) {
    if (parsed) return SrcOutcome::ok(std::move(*parsed));
    return SrcOutcome::fail(SrcState::fileInvalid, "The answer wasn't in a format Tavix can read.");
  }
  switch (r.status) {
    case 401:
      return SrcOutcome::fail(SrcState::keyInvalid, service + " didn't accept the key. Check it's the right one and hasn't expired.");
    case 403:
      return SrcOutcome::fail(SrcState::keyInvalid,
                              service + " accepted the key but it can't read these figures. Give it read access (see the steps).");
    case 404:
      return SrcOutcome::fail(SrcState::notFound, "Couldn't find that site/store. Check the ID.");
    default:
      break;
  }
  if (r.status == 429 || (r.status >= 500 && r.status <= 599)) {
    return SrcOutcome::fail(SrcState::busy, service + " is busy. Tavix will try again.");
  }
  std::string message = "HTTP " + std::to_string(r.status);
  if (parsed) message += " " + Graphemes::prefix(JsonText::compact(*parsed), 300);
  return SrcOutcome::fail(SrcState::fileInvalid, message);
}

bool refusedByService(const SrcErr& failure) {
  return failure.state == SrcState::keyInvalid ||
         (failure.state == SrcState::fileInvalid && failure.message.starts_with("HTTP "));
}

void request(const SalesSession& session, const std::string& service, HttpRequest request, SrcDone done,
             AddressKind kind) {
  request.timeoutSeconds = session.timeoutSeconds;
  const bool hasAccept = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const auto& h) { return strcasecmp(h.first.c_str(), "Accept") == 0; });
  if (!hasAccept) request.headers.emplace_back("Accept", "application/json");
  const std::string url = request.url;
  session.http.send(
      std::move(request),
      [service, url, kind, done = std::move(done)](const HttpResponse& response) {
        done(outcomeOf(response, service, url, kind));
      },
      &session.queue);
}

}  // namespace tavix::Universal

namespace tavix::Universal {

std::string queryString(const QueryItems& items) {
  std::string out;
  for (const auto& [name, value] : items) out += (out.empty() ? "?" : "&") + Text::percentEncode(name, "-_.~") + "=" + Text::percentEncode(value, "-_.~");
  return out;
}

HttpRequest bearerGet(const std::string& url, const std::string& key) {
  HttpRequest r;
  r.url = url;
  r.headers = {{"Authorization", "Bearer " + key}};
  return r;
}

}  // namespace tavix::Universal

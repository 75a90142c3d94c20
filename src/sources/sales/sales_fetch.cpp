#include "sources/sales/sales_fetch.h"

#include <strings.h>

#include "core/iso_time.h"
#include "core/json_text.h"
#include "sources/sales/sales_number.h"

namespace tavix {

std::string SalesSession::stamp() const { return iso8601(now()); }

namespace SalesFetch {

std::string hostOf(const std::string& url) {
  const auto parsed = HttpRules::parse(url);
  return parsed ? parsed->host : "";
}

std::string httpsText(std::string text) {
  if (SalesNumber::lower(text.substr(0, 7)) == "http://") text = "https://" + text.substr(7);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  return text;
}

std::optional<UrlParts> httpsParts(std::string text) {
  auto parts = UrlParts::parse(httpsText(std::move(text)));
  if (!parts || SalesNumber::lower(parts->scheme) != "https") return std::nullopt;
  return parts;
}

namespace {

std::string orElse(const std::string& host, const char* fallback) { return host.empty() ? fallback : host; }

std::optional<std::string> transportFailure(const HttpResponse& r, const std::string& host, AddressKind kind) {
  switch (r.failure) {
    case HttpFailure::none:
      return std::nullopt;
    case HttpFailure::hostNotFound:
      return notFoundSentence(host, kind);
    case HttpFailure::offline:
    case HttpFailure::connectionLost:
      return std::string(HttpSentence::offline);
    case HttpFailure::tooLarge:
      return std::string(HttpSentence::tooLarge);
    case HttpFailure::timedOut:
      return orElse(host, "The site") + " didn't answer in time.";
    case HttpFailure::insecure:
      return "Couldn't make a secure (https) connection to " + orElse(host, "the site") + ".";
    case HttpFailure::refused:
    case HttpFailure::other:
      break;
  }
  return r.error.empty() ? std::string("The request failed.") : r.error;
}

}  // namespace

std::string notFoundSentence(const std::string& host, AddressKind kind) {
  if (kind == AddressKind::builtIn) return "Couldn't reach " + orElse(host, "the service") + ". Check your internet connection.";
  return "Couldn't find " + orElse(host, "that site") + ". Check the address.";
}

std::optional<std::string> failureOf(const HttpResponse& r, const std::string& url, nlohmann::json* parsed,
                                     AddressKind kind) {
  const std::string host = hostOf(url);
  if (auto transport = transportFailure(r, host, kind)) return transport;
  if (r.status >= 200 && r.status <= 299) {
    // Answers from services are outside input: the checked parser refuses
    // one nested too deep to handle safely.
    std::optional<nlohmann::json> value;
    try {
      value = JsonText::parse(r.body);
    } catch (const JsonText::Refused&) {
    }
    if (value) {
      if (parsed) *parsed = std::move(*value);
      return std::nullopt;
    }
    const auto type = r.header("Content-Type");
    if (type && type->find("html") != std::string::npos) {
      return std::string("That address is a web page, not a data feed. Check the address.");
    }
    return std::string("The answer wasn't readable JSON.");
  }
  switch (r.status) {
    case 401:
      return std::string("The key was refused (401). Check it and try again.");
    case 403:
      return std::string("The key doesn't have permission for this (403).");
    case 404:
      // Only an address the user typed can be the wrong one.
      if (kind == AddressKind::builtIn) return std::string("Not found (404). Check the account id.");
      return std::string("Not found (404). Check the address or account id.");
    case 429:
      return std::string("Too many requests (429). It will try again later.");
    default:
      return "The server answered " + std::to_string(r.status) + ".";
  }
}

void getJSON(const SalesSession& session, const std::string& url, HttpHeaders headers,
             std::function<void(SalesOutcome)> done, AddressKind kind) {
  getJSONPage(
      session, url, std::move(headers),
      [done = std::move(done)](SalesOutcome outcome, const HttpHeaders&) { done(std::move(outcome)); }, kind);
}

void getJSONPage(const SalesSession& session, const std::string& url, HttpHeaders headers,
                 std::function<void(SalesOutcome, const HttpHeaders&)> done, AddressKind kind) {
  HttpRequest request;
  request.url = url;
  request.timeoutSeconds = session.timeoutSeconds;
  // "Accept" is ours, whatever the caller put there.
  std::erase_if(headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "Accept") == 0; });
  headers.emplace_back("Accept", "application/json");
  request.headers = std::move(headers);
  session.http.send(
      std::move(request),
      [url, kind, done = std::move(done)](const HttpResponse& response) {
        nlohmann::json value;
        if (auto failure = failureOf(response, url, &value, kind)) {
          done(SalesOutcome::fail(*failure), response.headers);
        } else {
          done(SalesOutcome::ok(std::move(value)), response.headers);
        }
      },
      &session.queue);
}

std::optional<std::string> nextLink(const std::string& link) {
  // Entries are "<address>; rel=\"next\"", separated by commas; an address
  // may hold commas itself, so entries are found by their brackets.
  std::size_t at = 0;
  while ((at = link.find('<', at)) != std::string::npos) {
    const std::size_t close = link.find('>', at);
    if (close == std::string::npos) return std::nullopt;
    const std::string address = link.substr(at + 1, close - at - 1);
    const std::size_t end = std::min(link.find('<', close), link.size());
    std::string params = SalesNumber::lower(link.substr(close + 1, end - close - 1));
    std::erase(params, ' ');
    if (params.find("rel=\"next\"") != std::string::npos || params.find("rel=next") != std::string::npos) {
      return address;
    }
    at = close;
  }
  return std::nullopt;
}

}  // namespace SalesFetch
}  // namespace tavix

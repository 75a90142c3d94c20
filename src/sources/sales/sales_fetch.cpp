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

std::optional<UrlParts> httpsParts(std::string text) {
  if (SalesNumber::lower(text.substr(0, 7)) == "http://") text = "https://" + text.substr(7);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto parts = UrlParts::parse(text);
  if (!parts || SalesNumber::lower(parts->scheme) != "https") return std::nullopt;
  return parts;
}

namespace {

std::string orElse(const std::string& host, const char* fallback) { return host.empty() ? fallback : host; }

std::optional<std::string> transportFailure(const HttpResponse& r, const std::string& host) {
  switch (r.failure) {
    case HttpFailure::none:
      return std::nullopt;
    case HttpFailure::hostNotFound:
      return "Couldn't find " + orElse(host, "that site") + ". Check the address.";
    case HttpFailure::connectionLost:
      return std::string("No internet connection.");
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

std::optional<std::string> failureOf(const HttpResponse& r, const std::string& url, nlohmann::json* parsed) {
  const std::string host = hostOf(url);
  if (auto transport = transportFailure(r, host)) return transport;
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
      return std::string("Not found (404). Check the address or account id.");
    case 429:
      return std::string("Too many requests (429). It will try again later.");
    default:
      return "The server answered " + std::to_string(r.status) + ".";
  }
}

void getJSON(const SalesSession& session, const std::string& url, HttpHeaders headers,
             std::function<void(SalesOutcome)> done) {
  HttpRequest request;
  request.url = url;
  request.timeoutSeconds = session.timeoutSeconds;
  // "Accept" is ours, whatever the caller put there.
  std::erase_if(headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "Accept") == 0; });
  headers.emplace_back("Accept", "application/json");
  request.headers = std::move(headers);
  session.http.send(
      std::move(request),
      [url, done = std::move(done)](const HttpResponse& response) {
        nlohmann::json value;
        if (auto failure = failureOf(response, url, &value)) {
          done(SalesOutcome::fail(*failure));
        } else {
          done(SalesOutcome::ok(std::move(value)));
        }
      },
      &session.queue);
}

}  // namespace SalesFetch
}  // namespace tavix

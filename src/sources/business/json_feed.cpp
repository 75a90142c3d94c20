#include "sources/business/json_feed.h"

#include "core/text.h"
#include "sources/business/source_runner.h"
#include "sources/sales/sales_number.h"
#include "sources/sales/website_sales_adapter.h"

namespace tavix::JSONFeed {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

constexpr const char* kFormat = "The feed isn't in Tavix's format (see the manual).";

// The record a document makes, or none when it is not in the format.
std::optional<json> recordOf(const std::string& kind, json doc, const std::string& host, const std::string& now,
                             std::string* schemaSeen) {
  if (!doc.is_object()) return std::nullopt;
  // A document never speaks for the dispatcher: its own reply keys go.
  doc.erase("_state");
  doc.erase("testMessage");
  const std::string schema = N::text(doc, "schema").value_or("");
  const json* windows = N::member(doc, "windows");
  const bool hasWindows = windows && windows->is_object();
  const std::string own = kind == "sales" ? "tavix.sales.v1" : "tavix.visits.v1";
  if (schema == own && hasWindows) {
    doc["fetchedAt"] = now;
    *schemaSeen = own;
    return doc;
  }
  if (kind == "sales" && doc.contains("summary")) {
    *schemaSeen = "pence";
    return WebsiteSalesAdapter::map(doc, host, "30", now);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> address(const std::string& typed) {
  if (typed.empty()) return std::nullopt;
  auto parts = SalesFetch::httpsParts(typed);
  if (!parts || parts->host.find('.') == std::string::npos) return std::nullopt;
  // Checked, then sent with its path and query as the user gave them.
  return SalesFetch::httpsText(typed);
}

void run(const SalesSession& s, const std::string& kind, bool test, const std::optional<std::string>& key,
         const json& cfg, SrcDone done) {
  const json* url = N::member(cfg, "url");
  const auto feed = address(url && url->is_string() ? Text::trim(url->get<std::string>()) : "");
  if (!feed) return done(SrcOutcome::fail(SrcState::notFound, "Enter the feed's https address."));
  const std::string host = SalesFetch::hostOf(*feed);
  HttpRequest r;
  r.url = *feed;
  if (key) r.headers = {{"X-API-Key", *key}};
  Universal::request(s, host, std::move(r), [s, kind, test, host, done](SrcOutcome o) {
    if (!o.good()) {
      if (o.err->state == SrcState::fileInvalid && o.err->message.starts_with("HTTP")) {
        return done(SrcOutcome::fail(SrcState::notFound,
                                     host + " answered " + o.err->message.substr(0, 8) + ". Check the address."));
      }
      return done(std::move(o));
    }
    std::string schema;
    auto record = recordOf(kind, std::move(o.record), host, s.stamp(), &schema);
    if (!record) return done(SrcOutcome::fail(SrcState::fileInvalid, kFormat));
    if (!test) return done(SrcOutcome::ok(std::move(*record)));
    std::string message = "Connected to " + host + " (older pence feed).";
    if (schema == "tavix.sales.v1") message = "Connected to " + host + ": Tavix sales feed found.";
    if (schema == "tavix.visits.v1") message = "Connected to " + host + ": Tavix visits feed found.";
    done(SrcOutcome::ok({{"testMessage", message}}));
  });
}

}  // namespace tavix::JSONFeed

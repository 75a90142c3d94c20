#include "sources/sales/tavix_live_adapter.h"

#include "core/config.h"
#include "core/text.h"
#include "platform/url_parts.h"
#include "sources/sales/sales_cache.h"
#include "sources/sales/sales_number.h"

namespace tavix::TavixLiveAdapter {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

// The first business entry whose source is "tavix-live"; the business list
// is read by the one rule of the data names.
const json* liveEntry(const json& settings) {
  for (const json* entry : Config::businesses(settings)) {
    if (N::text(*entry, "source") == std::optional<std::string>("tavix-live")) return entry;
  }
  return nullptr;
}

// A number as the log writes it: integers in decimal, doubles with their
// fraction, a numeric text as it stands; "-" for anything else.
std::string plain(const json* v) {
  if (v && v->is_string() && N::num(*v)) return v->get<std::string>();
  if (!v || !v->is_number()) return "-";
  if (v->is_number_integer()) return v->dump();
  std::string s = v->dump();
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string standardURL() {
  const auto parts = SalesFetch::httpsParts(defaultURL);
  if (!parts || parts->host.empty()) return "";
  const std::string host = N::lower(parts->host);
  const std::string reserved = ".invalid";
  if (host == "invalid" || (host.size() > reserved.size() && host.ends_with(reserved))) return "";
  return defaultURL;
}

bool inUse(const json& settings) { return liveEntry(settings) != nullptr; }

std::string configuredURL(const json& settings) {
  const auto* entry = liveEntry(settings);
  if (!entry) return defaultURL;
  return N::text(*entry, "url").value_or(defaultURL);
}

std::optional<std::string> url(const std::string& typed) {
  std::string text = Text::trim(typed);
  if (text.empty()) text = defaultURL;
  auto parts = SalesFetch::httpsParts(text);
  if (!parts) return std::nullopt;
  if (parts->host.empty() || parts->host.find('.') == std::string::npos) return std::nullopt;
  parts->user.clear();
  parts->password.clear();
  std::erase_if(parts->query, [](const auto& item) {
    const std::string name = N::lower(UrlParts::decodedName(item.first));
    return name == "apikey" || name == "api_key" || name == "key" || name == "token";
  });
  return parts->text();
}

json window(const json* w) { return N::window(w, "gross", "net", N::money); }

std::optional<json> map(const json& feed, const std::string& fetchedAt) {
  if (!feed.is_object() || feed.empty()) return std::nullopt;
  if (const auto* ok = N::member(feed, "ok"); ok && ok->is_boolean() && !ok->get<bool>()) return std::nullopt;
  const json* sales = N::object(feed, "sales");
  const json& root = sales ? *sales : feed;
  const json* s = N::object(root, "summary");
  if (root.empty() || !s) return std::nullopt;

  json summary = json::object();
  for (const char* key : {"gross", "net", "refunds", "aov"}) N::put(summary, key, N::money(N::member(*s, key)));
  for (const char* key : {"orders", "units", "waitlist", "free"}) N::put(summary, key, N::integer(N::member(*s, key)));

  json status = json::object();
  if (const auto* b = N::object(root, "status")) {
    for (const auto& [name, value] : b->items()) {
      if (value.is_number()) N::put(status, name, N::integer(&value));
    }
  }
  json series = json::array();
  if (const auto* list = N::member(root, "series"); list && list->is_array()) {
    for (const auto& e : *list) {
      if (!e.is_object()) {
        series = json::array();
        break;
      }
      json row = {{"date", N::text(e, "date").value_or("")}};
      N::put(row, "orders", N::integer(N::member(e, "orders")));
      N::put(row, "units", N::integer(N::member(e, "units")));
      N::put(row, "gross", N::money(N::member(e, "gross")));
      N::put(row, "net", N::money(N::member(e, "net")));
      series.push_back(std::move(row));
    }
  }
  const auto either = [&](const char* key) {
    auto v = N::text(root, key);
    return v ? v : N::text(feed, key);
  };
  json record = {{"connected", true},
                 {"source", "tavix-live"},
                 {"shopName", N::text(root, "shopName").value_or("Tavix")},
                 {"currency", either("currency").value_or("GBP")},
                 {"summary", summary},
                 {"today", window(N::member(root, "today"))},
                 {"last7", window(N::member(root, "last7"))},
                 {"last30", window(N::member(root, "last30"))},
                 {"status", status},
                 {"series", series},
                 {"fetchedAt", fetchedAt},
                 {"updatedBy", "Tavix (live stats)"}};
  if (auto g = either("generatedAt")) record["generatedAt"] = *g;
  if (const auto* v = N::object(feed, "visitors")) {
    record["visitors"] = *v;
  } else if (const auto* a = N::object(feed, "analytics")) {
    record["visitors"] = *a;
  }
  return record;
}

std::string summaryLine(const json& record) {
  static const json empty = json::object();
  const json* s = N::object(record, "summary");
  const json* v = N::object(record, "visitors");
  if (!s) s = &empty;
  if (!v) v = &empty;
  const auto w = [&](const char* window) -> std::string {
    const json* entry = N::object(*v, window);
    if (!entry) return "null";
    return plain(N::member(*entry, "visitors")) + "/" + plain(N::member(*entry, "pageviews"));
  };
  return "orders=" + plain(N::member(*s, "orders")) + " gross=" + plain(N::member(*s, "gross")) +
         " waitlist=" + plain(N::member(*s, "waitlist")) + " visitors today=" + w("today") + " 7d=" + w("last7") +
         " 30d=" + w("last30");
}

void run(const SalesSession& session, bool test, const json& cfg, const std::string& key, SourceDone done) {
  const auto address = url(N::text(cfg, "url").value_or(""));
  if (!address) {
    done(SalesOutcome::fail(std::string("Enter the Tavix live stats address (") + defaultURL + ")."));
    return;
  }
  // The built-in address was not typed: a name not found there is no
  // wrong address of the user's.
  const auto kind = *address == url("") ? AddressKind::builtIn : AddressKind::typed;
  SalesFetch::getJSON(session, *address, {{"Authorization", "Bearer " + key}}, [=](SalesOutcome answer) {
    if (!answer.good()) {
      const std::string& m = *answer.failure;
      if (m.find("(401)") != std::string::npos) {
        return done(SalesOutcome::fail(
            "The stats endpoint refused the key (401). Paste the right key, press Replace, then Test again."));
      }
      if (m.find("(403)") != std::string::npos) {
        return done(SalesOutcome::fail("The stats endpoint accepted the key but won't share figures (403)."));
      }
      if (m.find("(404)") != std::string::npos) {
        return done(SalesOutcome::fail("No stats feed at " + *address + " (404)."));
      }
      return done(std::move(answer));
    }
    auto record = map(answer.value, session.stamp());
    if (!record) return done(SalesOutcome::fail("The answer wasn't Tavix live stats (no sales summary)."));
    if (!test) return done(SalesOutcome::ok(std::move(*record)));
    const std::string host = SalesFetch::hostOf(*address);
    const std::int64_t n = (*record)["summary"].value("orders", std::int64_t{0});
    done(SalesOutcome::ok({{"testMessage", "Connected to " + (host.empty() ? "Tavix stats" : host) + ": " +
                                               std::to_string(n) + (n == 1 ? " order" : " orders") + " in total."}}));
  }, kind);
}

std::string cachePath() {
  static const std::string path = SalesCache::path("tavix-live-stats");
  return path;
}

bool saveCache(const json& record) { return SalesCache::save(cachePath(), record); }

std::optional<json> loadCache() { return SalesCache::load(cachePath()); }

}  // namespace tavix::TavixLiveAdapter

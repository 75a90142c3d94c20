#include "sources/sales/website_sales_adapter.h"

#include <memory>

#include "core/text.h"
#include "platform/url_parts.h"
#include "sources/sales/sales_cache.h"
#include "sources/sales/sales_number.h"

namespace tavix::WebsiteSalesAdapter {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

std::vector<std::string> pieces(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    const std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) out.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += "/" + parts[i];
  return s;
}

std::string addressWithoutQuery(const std::string& address) { return address.substr(0, address.find('?')); }

std::string ordersWord(std::int64_t n) { return std::to_string(n) + (n == 1 ? " order" : " orders"); }

void attempt(const SalesSession& session, const std::string& address, std::optional<std::string> fallback, bool test,
             const std::string& key, const std::string& days, std::shared_ptr<SourceDone> done) {
  SalesFetch::getJSON(session, address, {{"X-API-Key", key}}, [=](SalesOutcome answer) {
    const std::string host = SalesFetch::hostOf(address);
    if (!answer.good()) {
      const std::string& m = *answer.failure;
      if (m.find("(404)") != std::string::npos && fallback) {
        return attempt(session, *fallback, std::nullopt, test, key, days, done);
      }
      const std::string h = host.empty() ? "The site" : host;
      if (m.find("(404)") != std::string::npos) {
        return (*done)(SalesOutcome::fail("No sales feed at " + addressWithoutQuery(address) +
                                          " (404). Check the address; the usual one is https://" +
                                          (host.empty() ? exampleSite : host) + defaultPath + "."));
      }
      if (m.find("(401)") != std::string::npos) {
        return (*done)(SalesOutcome::fail(h + " refused the key (401): the saved feed key is wrong or has changed. "
                                              "Paste the right key, press Replace, then Test again."));
      }
      if (m.find("(403)") != std::string::npos) {
        return (*done)(SalesOutcome::fail(h + " accepted the key but won't share the sales figures with it (403). "
                                              "Ask for a key with access to the sales feed."));
      }
      return (*done)(std::move(answer));
    }
    auto record = answer.value.is_object() ? map(answer.value, host, days, session.stamp()) : std::nullopt;
    if (!record) return (*done)(SalesOutcome::fail("The answer wasn't a sales feed (no summary)."));
    if (!test) return (*done)(SalesOutcome::ok(std::move(*record)));
    const std::int64_t orders = (*record)["summary"].value("orders", std::int64_t{0});
    (*done)(SalesOutcome::ok(
        {{"testMessage", "Connected to " + (host.empty() ? "your site" : host) + ": " + ordersWord(orders) + " in total."}}));
  });
}

}  // namespace

std::string normalisedPath(const std::string& path) {
  std::vector<std::string> parts = pieces(N::lower(path));
  const std::size_t before = parts.size();
  while (parts.size() >= 2 && parts[parts.size() - 1] == "metrics" && parts[parts.size() - 2] == "metrics") {
    parts.pop_back();
  }
  if (parts.empty()) return defaultPath;
  static const std::vector<std::string> standardParts = {"api", "v1", "sales", "metrics"};
  if (parts.size() <= 4 && std::equal(parts.begin(), parts.end(), standardParts.begin())) return defaultPath;
  if (parts.size() < 4 && std::equal(parts.begin(), parts.end(), standardParts.end() - parts.size())) {
    return defaultPath;
  }
  const std::vector<std::string> own = pieces(path);
  if (parts.size() == before && own.size() == parts.size()) return joined(own, own.size());
  return joined(parts, parts.size());
}

std::optional<std::string> url(const std::string& typed, const std::string& days) {
  std::string text = Text::trim(typed);
  if (text.empty() || text.find(' ') != std::string::npos) return std::nullopt;
  auto parts = SalesFetch::httpsParts(text);
  if (!parts) return std::nullopt;
  if (parts->host.empty() || parts->host.find('.') == std::string::npos || parts->host.front() == '.') {
    return std::nullopt;
  }
  if (!parts->user.empty() || !parts->password.empty()) return std::nullopt;
  parts->path = normalisedPath(parts->path);
  std::erase_if(parts->query, [](const auto& item) {
    const std::string name = N::lower(UrlParts::decodedName(item.first));
    return name == "format" || name == "days" || name == "apikey" || name == "api_key" || name == "key";
  });
  parts->query.emplace_back("format", "json");
  parts->query.emplace_back("days", days == "30" || days == "all" ? days : "30");
  return parts->text();
}

std::optional<std::string> standard(const std::string& address) {
  auto parts = UrlParts::parse(address);
  if (!parts || parts->path == defaultPath) return std::nullopt;
  parts->path = defaultPath;
  parts->user.clear();
  parts->password.clear();
  return parts->text();
}

json window(const json* w) { return N::window(w, "grossPence", "netPence", N::pounds); }

std::optional<json> map(const json& feed, const std::string& host, const std::string& days,
                        const std::string& fetchedAt) {
  if (!feed.is_object() || feed.empty()) return std::nullopt;
  if (const auto* ok = N::member(feed, "success"); ok && ok->is_boolean() && !ok->get<bool>()) return std::nullopt;
  const json* s = N::object(feed, "summary");
  if (!s) return std::nullopt;

  json summary = json::object();
  N::put(summary, "gross", N::pounds(N::member(*s, "totalGrossPence")));
  N::put(summary, "net", N::pounds(N::member(*s, "totalNetPence")));
  N::put(summary, "refunds", N::pounds(N::member(*s, "totalRefundedPence")));
  N::put(summary, "aov", N::pounds(N::member(*s, "averageOrderValuePence")));
  N::put(summary, "orders", N::integer(N::member(*s, "totalOrders")));
  N::put(summary, "units", N::integer(N::member(*s, "totalUnitsSold")));
  N::put(summary, "waitlist", N::integer(N::member(*s, "waitlistTotalCount")));

  json status = json::object();
  if (const auto* b = N::object(feed, "statusBreakdown")) {
    for (const auto& [name, value] : b->items()) {
      if (value.is_number()) N::put(status, name.c_str(), N::integer(&value));
    }
  }
  const auto objects = [&](const char* key) {
    std::vector<const json*> out;
    const auto* list = N::member(feed, key);
    if (!list || !list->is_array()) return out;
    for (const auto& e : *list) {
      if (!e.is_object()) return std::vector<const json*>{};
      out.push_back(&e);
    }
    return out;
  };
  json series = json::array();
  for (const auto* e : objects("timeSeries")) {
    json row = {{"date", N::text(*e, "date").value_or("")}};
    N::put(row, "orders", N::integer(N::member(*e, "orders")));
    N::put(row, "units", N::integer(N::member(*e, "units")));
    N::put(row, "gross", N::pounds(N::member(*e, "grossVolumePence")));
    N::put(row, "net", N::pounds(N::member(*e, "netVolumePence")));
    N::put(row, "refunded", N::pounds(N::member(*e, "refundedPence")));
    series.push_back(std::move(row));
  }
  json products = json::array();
  for (const auto* e : objects("products")) {
    if (products.size() == 10) break;
    json row = {{"title", N::text(*e, "title").value_or(N::text(*e, "sku").value_or(""))}};
    N::put(row, "units", N::integer(N::member(*e, "unitsSold")));
    N::put(row, "gross", N::pounds(N::member(*e, "grossRevenuePence")));
    if (auto share = N::text(*e, "revenueSharePercent")) row["share"] = *share;
    products.push_back(std::move(row));
  }
  const auto* summaryOf = N::object(feed, "summary");
  json record = {{"connected", true},
                 {"source", "website"},
                 {"shopName", host},
                 {"currency", N::text(feed, "currency").value_or("GBP")},
                 {"summary", summary},
                 {"today", window(N::member(*summaryOf, "today"))},
                 {"last7", window(N::member(*summaryOf, "last7Days"))},
                 {"last30", window(N::member(*summaryOf, "last30Days"))},
                 {"status", status},
                 {"series", series},
                 {"products", products},
                 {"days", days},
                 {"fetchedAt", fetchedAt},
                 {"updatedBy", "Tavix (website feed)"}};
  if (auto g = N::text(feed, "generatedAt")) record["generatedAt"] = *g;
  if (auto c = N::text(feed, "currencySymbol")) record["currencySymbol"] = *c;
  return record;
}

void run(const SalesSession& session, bool test, const json& cfg, const std::string& key, SourceDone done) {
  const std::string typed = N::text(cfg, "url").value_or("");
  const std::string days = N::text(cfg, "days").value_or("30");
  const auto address = url(typed, days);
  if (!address) {
    done(SalesOutcome::fail(std::string("Enter your sales feed address, like ") + exampleSite + " or https://" +
                            exampleSite + defaultPath + "."));
    return;
  }
  attempt(session, *address, standard(*address), test, key, days, std::make_shared<SourceDone>(std::move(done)));
}

std::string cachePath() {
  static const std::string path = SalesCache::path("website-sales");
  return path;
}

bool saveCache(const json& record) { return SalesCache::save(cachePath(), record); }

std::optional<json> loadCache() {
  auto record = SalesCache::load(cachePath());
  if (!record) return std::nullopt;
  const auto* connected = N::member(*record, "connected");
  if (!connected || !connected->is_boolean() || !connected->get<bool>()) return std::nullopt;
  return record;
}

}  // namespace tavix::WebsiteSalesAdapter

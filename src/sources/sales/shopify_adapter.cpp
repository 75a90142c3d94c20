#include "sources/sales/shopify_adapter.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "core/iso_time.h"
#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "sources/sales/sales_number.h"

namespace tavix::ShopifyAdapter {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

void eraseAll(std::string& s, const std::string& what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what)) s.erase(at, what.size());
}

bool isLive(const json& order) {
  const auto* cancelled = N::member(order, "cancelled_at");
  return !cancelled || cancelled->is_null();
}

std::string customerName(const json& order) {
  const auto* customer = N::object(order, "customer");
  if (!customer) return "";
  std::string name;
  for (const char* part : {"first_name", "last_name"}) {
    if (auto t = N::text(*customer, part)) name += (name.empty() ? "" : " ") + *t;
  }
  return name;
}

// Reads today's orders page after page, following the answer's next-page
// link (on the same store only) up to maxOrderPages.
void readOrders(const SalesSession& session, const std::string& base, const HttpHeaders& headers,
                const std::string& url, std::shared_ptr<json> gathered, int page, SourceDone done) {
  SalesFetch::getJSONPage(session, url, headers, [=](SalesOutcome answer, const HttpHeaders& answerHeaders) {
    if (!answer.good()) return done(std::move(answer));
    const auto* orders = N::member(answer.value, "orders");
    const bool usable = orders && orders->is_array() &&
                        std::all_of(orders->begin(), orders->end(), [](const json& o) { return o.is_object(); });
    if (!usable) return done(SalesOutcome::fail("Unexpected orders answer from Shopify."));
    // A page holds at most 250 orders; more is no answer of Shopify's.
    for (std::size_t i = 0; i < orders->size() && i < 250; ++i) gathered->push_back((*orders)[i]);
    std::optional<std::string> next;
    for (const auto& [name, value] : answerHeaders) {
      if (strcasecmp(name.c_str(), "Link") == 0 && !next) next = SalesFetch::nextLink(value);
    }
    // The token goes to this store's orders only, whatever the link says.
    if (next && !next->starts_with(base + "/orders.json?")) next.reset();
    if (next && page < maxOrderPages) return readOrders(session, base, headers, *next, gathered, page + 1, done);
    if (next) {
      log("sales: shopify read " + std::to_string(maxOrderPages) + " pages of orders (" +
          std::to_string(gathered->size()) + "); today's later orders are left out");
    }
    done(SalesOutcome::ok(std::move(*gathered)));
  });
}

void countAndFinish(const SalesSession& session, const std::string& base, const HttpHeaders& headers,
                    const std::string& name, const std::string& currency, json orders,
                    std::shared_ptr<SourceDone> done) {
  SalesFetch::getJSON(session, base + "/orders/count.json?status=open&fulfillment_status=unfulfilled", headers,
                      [=, orders = std::move(orders)](SalesOutcome count) {
                        std::optional<std::int64_t> unfulfilled;
                        if (const auto* c = count.good() ? N::member(count.value, "count") : nullptr;
                            c && c->is_number_integer()) {
                          unfulfilled = integer(*c);
                        }
                        (*done)(SalesOutcome::ok(map(name, currency, orders, unfulfilled, session.stamp())));
                      });
}

}  // namespace

std::optional<std::string> domain(const std::string& typed) {
  std::string d = N::lower(Text::trim(typed));
  eraseAll(d, "https://");
  eraseAll(d, "http://");
  if (auto slash = d.find('/'); slash != std::string::npos) d.resize(slash);
  if (d.empty()) return std::nullopt;
  if (d.find('.') == std::string::npos) d += suffix;
  static const std::regex accepted(R"([a-z0-9][a-z0-9-]*\.myshopify\.com)");
  if (!std::regex_match(d, accepted)) return std::nullopt;
  return d;
}

std::string startOfToday(std::chrono::system_clock::time_point now) {
  const time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return iso8601(std::chrono::system_clock::from_time_t(mktime(&local)));
}

json map(const std::string& shopName, const std::string& currency, const json& orders,
         std::optional<std::int64_t> unfulfilled, const std::string& fetchedAt) {
  std::vector<const json*> live;
  if (orders.is_array()) {
    for (const auto& o : orders) {
      if (o.is_object() && isLive(o)) live.push_back(&o);
    }
  }
  double total = 0;
  for (const auto* o : live) total += N::num(N::member(*o, "total_price")).value_or(0);
  total = N::round(total, 2);
  if (!std::isfinite(total)) total = 0;

  std::stable_sort(live.begin(), live.end(), [](const json* a, const json* b) {
    return N::text(*a, "created_at").value_or("") > N::text(*b, "created_at").value_or("");
  });
  json latest = json::array();
  for (std::size_t i = 0; i < live.size() && i < 5; ++i) {
    const json& o = *live[i];
    latest.push_back({{"name", N::text(o, "name").value_or("")},
                      {"total", N::num(N::member(o, "total_price")).value_or(0)},
                      {"customer", customerName(o)}});
  }
  json metrics = {{"sales", {{"total", total}, {"orders", static_cast<std::int64_t>(live.size())}}},
                  {"latest", latest}};
  if (unfulfilled) metrics["fulfil"] = {{"count", *unfulfilled}};
  return {{"connected", true},     {"source", "shopify"},       {"shopName", shopName},
          {"currency", currency},  {"metrics", metrics},        {"fetchedAt", fetchedAt},
          {"updatedBy", "Tavix (Shopify API)"}};
}

void run(const SalesSession& session, bool test, const json& cfg, const std::string& token, SourceDone done) {
  const std::string typed = Text::trim(N::text(cfg, "domain").value_or(""));
  const auto store = domain(typed);
  if (!store) {
    done(SalesOutcome::fail(typed.empty() ? std::string("Enter your store address, like yourstore") + suffix + "."
                                          : "\u201c" + typed + "\u201d isn't a Shopify store address (it must end " +
                                                suffix +
                                                "). For your own website's sales feed, use the website feed source "
                                                "instead, with its own address and key."));
    return;
  }
  const std::string base = "https://" + *store + "/admin/api/" + apiVersion;
  const HttpHeaders headers = {{"X-Shopify-Access-Token", token}};
  const std::string since = startOfToday(session.now());
  auto shared = std::make_shared<SourceDone>(std::move(done));
  SalesFetch::getJSON(session, base + "/shop.json", headers, [=](SalesOutcome shop) {
    if (!shop.good()) return (*shared)(std::move(shop));
    const auto* info = N::object(shop.value, "shop");
    if (!info) return (*shared)(SalesOutcome::fail("Unexpected answer from Shopify."));
    const std::string name = N::text(*info, "name").value_or(*store);
    const std::string currency = N::text(*info, "currency").value_or("GBP");
    if (test) return (*shared)(SalesOutcome::ok({{"testMessage", "Connected to " + name + "."}}));
    const std::string ordersURL = base + "/orders.json?status=any&created_at_min=" + since +
                                  "&limit=250&fields=id,name,total_price,currency,created_at,cancelled_at,customer";
    readOrders(session, base, headers, ordersURL, std::make_shared<json>(json::array()), 1,
               [=](SalesOutcome orders) {
                 if (!orders.good()) return (*shared)(std::move(orders));
                 countAndFinish(session, base, headers, name, currency, std::move(orders.value), shared);
               });
  });
}

}  // namespace tavix::ShopifyAdapter

#include "sources/business/order_sources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "core/log.h"
#include "sources/business/business_ids.h"
#include "sources/business/sales_record.h"
#include "sources/business/source_runner.h"
#include "sources/sales/sales_number.h"

namespace tavix {
namespace {

using nlohmann::json;
namespace N = SalesNumber;
using Universal::OrderRow;

// What one fetch gathers over its pages.
struct Gathered {
  std::vector<OrderRow> rows;
  std::map<std::string, std::int64_t> status;
  std::string currency;
  int pages = 0;
};

// An order's amounts (minor units) as a row.
OrderRow rowOf(Universal::TimePoint time, double grossMinor, double refundedMinor, const std::string& currency) {
  OrderRow row;
  row.time = time;
  row.currency = currency;
  row.gross = Universal::major(grossMinor, currency);
  row.refunded = Universal::major(refundedMinor, currency);
  row.net = row.gross - row.refunded;
  row.free = row.gross == 0;
  return row;
}

double firstNumber(const json& o, const char* a, const char* b) {
  if (auto v = N::num(N::member(o, a))) return *v;
  if (b) {
    if (auto v = N::num(N::member(o, b))) return *v;
  }
  return 0;
}

// ---- Stripe ----

void stripeGet(const SalesSession& s, const std::string& path, const Universal::QueryItems& query, const std::string& key,
               SrcDone done) {
  Universal::request(s, "Stripe", Universal::bearerGet(std::string(Stripe::base) + path + Universal::queryString(query), key),
                     std::move(done), AddressKind::builtIn);
}

void stripePage(const SalesSession& s, std::string key, std::string modeNote, std::int64_t since,
                std::shared_ptr<Gathered> g, std::string cursor, SrcDone done) {
  Universal::QueryItems query = {{"limit", "100"}, {"created[gte]", std::to_string(since)}};
  if (!cursor.empty()) query.emplace_back("starting_after", cursor);
  stripeGet(s, "/v1/charges", query, key, [s, key, modeNote, since, g, done](SrcOutcome page) {
    if (!page.good()) return done(std::move(page));
    const json* data = N::member(page.record, "data");
    if (!data || !data->is_array()) return done(SrcOutcome::fail(SrcState::fileInvalid, "Unexpected answer from Stripe."));
    for (const json& charge : *data) {
      const std::string status = N::text(charge, "status").value_or("");
      ++g->status[status];
      const json* paid = N::member(charge, "paid");
      if (status != "succeeded" || !paid || !paid->is_boolean() || !paid->get<bool>()) continue;
      const std::string currency = SalesNumber::upper(N::text(charge, "currency").value_or(g->currency));
      const auto created = N::integer(N::member(charge, "created")).value_or(0);
      g->rows.push_back(rowOf(std::chrono::system_clock::from_time_t(static_cast<time_t>(created)),
                              firstNumber(charge, "amount_captured", "amount"), firstNumber(charge, "amount_refunded", nullptr),
                              currency));
    }
    ++g->pages;
    const json* more = N::member(page.record, "has_more");
    const bool hasMore = more && more->is_boolean() && more->get<bool>();
    const auto lastId = data->empty() ? std::nullopt : N::text(data->back(), "id");
    if (hasMore && g->pages < Stripe::maxPages && lastId) {
      return stripePage(s, key, modeNote, since, g, *lastId, done);
    }
    if (hasMore && g->pages >= Stripe::maxPages) {
      log("sales: stripe stopped after " + std::to_string(Stripe::maxPages) + " pages; older charges are left out");
    }
    // One currency is summed: the balance's when it has charges (or there
    // are none), else the one most charges were in; the rows left out are
    // logged by currency.
    const bool balanceHasCharges = g->rows.empty() || std::any_of(g->rows.begin(), g->rows.end(), [&](const OrderRow& r) {
                                     return r.currency == g->currency;
                                   });
    done(SrcOutcome::ok(Universal::salesSnapshot("stripe", "Stripe" + modeNote, balanceHasCharges ? g->currency : "",
                                                 g->rows, g->status, s.now())));
  });
}

// ---- Polar ----

void polarPage(const SalesSession& s, std::string key, bool test, Universal::TimePoint since,
               std::shared_ptr<Gathered> g, int n, SrcDone done) {
  const Universal::QueryItems query = {{"limit", test ? "1" : "100"}, {"page", std::to_string(n)}, {"sorting", "-created_at"}};
  Universal::request(s, "Polar", Universal::bearerGet(std::string(Polar::base) + "/v1/orders/" + Universal::queryString(query), key),
                     [s, key, test, since, g, n, done](SrcOutcome page) {
    if (!page.good()) {
      // A status the service refused with is the token's; an answer that
      // could not be read says so.
      if (page.err->state == SrcState::fileInvalid && Universal::refusedByService(*page.err)) {
        return done(SrcOutcome::fail(SrcState::keyInvalid,
                                     "Polar didn't accept the token. Check it has orders:read and hasn't expired."));
      }
      return done(std::move(page));
    }
    const json* items = N::member(page.record, "items");
    if (!items || !items->is_array()) return done(SrcOutcome::fail(SrcState::fileInvalid, "Unexpected answer from Polar."));
    const json* pagination = N::object(page.record, "pagination");
    if (test) {
      std::int64_t total = static_cast<std::int64_t>(items->size());
      if (pagination) {
        const json* count = N::member(*pagination, "total_count");
        if (count && count->is_number_integer()) total = count->get<std::int64_t>();
      }
      if (total > 0) {
        return done(SrcOutcome::ok({{"testMessage", "Connected to Polar: " + std::to_string(total) + " order" +
                                                        (total == 1 ? "" : "s") + " in total."}}));
      }
      return done(SrcOutcome::ok({{"testMessage", "Connected to Polar. No sales recorded yet."}, {"_state", "no_data"}}));
    }
    bool older = false;
    for (const json& item : *items) {
      const json* created = N::member(item, "created_at");
      const auto time = created ? Universal::parseISO(*created) : std::nullopt;
      if (!time) continue;
      if (*time < since) {
        older = true;
        continue;
      }
      std::string status = N::text(item, "status").value_or("");
      if (!N::text(item, "status")) {
        const json* paid = N::member(item, "paid");
        status = paid && paid->is_boolean() && paid->get<bool>() ? "paid" : "pending";
      }
      ++g->status[status];
      if (status != "paid" && status != "refunded" && status != "partially_refunded") continue;
      const std::string currency = SalesNumber::upper(N::text(item, "currency").value_or("usd"));
      g->rows.push_back(rowOf(*time, firstNumber(item, "net_amount", "amount"), firstNumber(item, "refunded_amount", nullptr),
                              currency));
    }
    std::optional<std::int64_t> maxPage;
    if (pagination) {
      const json* m = N::member(*pagination, "max_page");
      if (m && m->is_number_integer()) maxPage = m->get<std::int64_t>();
    }
    if (maxPage && !older && n < *maxPage) {
      if (n < Polar::maxPages) return polarPage(s, key, test, since, g, n + 1, done);
      log("sales: polar stopped after " + std::to_string(Polar::maxPages) + " pages; older orders are left out");
    }
    const std::string currency = g->rows.empty() ? "USD" : "";
    done(SrcOutcome::ok(Universal::salesSnapshot("polar", "Polar", currency, g->rows, g->status, s.now())));
  }, AddressKind::builtIn);
}

}  // namespace

namespace Stripe {

void run(const SalesSession& s, bool test, const std::string& key, SrcDone done) {
  stripeGet(s, "/v1/balance", {}, key, [s, test, key, done](SrcOutcome balance) {
    if (!balance.good()) {
      if (balance.err->state == SrcState::fileInvalid && Universal::refusedByService(*balance.err)) {
        return done(SrcOutcome::fail(SrcState::keyInvalid,
                                     "Stripe didn't accept the key. Check it's the right one and hasn't expired."));
      }
      return done(std::move(balance));
    }
    std::string currency = "gbp";
    if (const json* available = N::member(balance.record, "available"); available && available->is_array() && !available->empty()) {
      currency = N::text(available->front(), "currency").value_or(currency);
    }
    currency = SalesNumber::upper(currency);
    const std::string modeNote = key.starts_with(Universal::stripeTestPrefix) ? " (test mode)" : "";
    if (test) {
      return stripeGet(s, "/v1/charges", {{"limit", "1"}}, key, [modeNote, done](SrcOutcome charges) {
        // Only Stripe's own refusal is about the key's permissions; no
        // answer, a busy service or an unreadable answer is said as it is.
        if (!charges.good() && Universal::refusedByService(*charges.err)) {
          return done(SrcOutcome::fail(SrcState::keyInvalid,
                                       "Stripe accepted the key but it can't read Charges. Give the restricted key Read on Charges."));
        }
        if (!charges.good()) return done(std::move(charges));
        done(SrcOutcome::ok({{"testMessage", "Connected to Stripe" + modeNote + ". Charges and balance readable."}}));
      });
    }
    auto g = std::make_shared<Gathered>();
    g->currency = currency;
    const auto since = std::chrono::system_clock::to_time_t(Universal::startOfDay(s.now(), 30));
    stripePage(s, key, modeNote, static_cast<std::int64_t>(since), g, "", done);
  });
}

}  // namespace Stripe

namespace Polar {

void run(const SalesSession& s, bool test, const std::string& key, SrcDone done) {
  polarPage(s, key, test, Universal::startOfDay(s.now(), 30), std::make_shared<Gathered>(), 1, std::move(done));
}

}  // namespace Polar
}  // namespace tavix

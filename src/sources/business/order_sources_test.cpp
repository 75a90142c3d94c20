// Stripe and Polar against canned answers.

#include "sources/business/order_sources.h"

#include <gtest/gtest.h>

#include "platform/http_fake.h"
#include "sources/business/business_harness.h"
#include "sources/business/sales_record.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

json charge(const std::string& id, double amount, const char* currency, const char* status = "succeeded",
            bool paid = true) {
  return {{"id", id}, {"created", 1772350000}, {"amount_captured", amount}, {"amount_refunded", 0},
          {"currency", currency}, {"status", status}, {"paid", paid}};
}

SrcOutcome stripe(FakeHttp& http, bool test, const std::string& key = "rk_live_1") {
  testing::SourceHarness h(http);
  return h.run([&](const SalesSession& s, SrcDone done) { Stripe::run(s, test, key, done); });
}

TEST(Stripe, EndlessPagesStopAtTwentyEachAfterTheLastIdAndTheCapIsLogged) {
  FakeHttp http;
  int page = 0;
  http.responder = [&](const HttpRequest& r) {
    if (r.url.find("/v1/balance") != std::string::npos) return answer({{"available", {{{"currency", "usd"}}}}});
    ++page;
    return answer({{"has_more", true},
                   {"data", {charge("ch_" + std::to_string(page) + "a", 1000, "usd"),
                             charge("ch_" + std::to_string(page) + "b", 500, "usd", "failed", false)}}});
  };
  testing::LogTail log;
  const SrcOutcome o = stripe(http, false);
  ASSERT_TRUE(o.good()) << o.err->message;
  const auto sent = http.requests();
  ASSERT_EQ(sent.size(), 21u);
  EXPECT_EQ(sent[0].url, "https://api.stripe.com/v1/balance");
  const std::string since = std::to_string(std::chrono::system_clock::to_time_t(
      Universal::startOfDay(testing::fixedNow(), 30)));
  EXPECT_EQ(sent[1].url, "https://api.stripe.com/v1/charges?limit=100&created%5Bgte%5D=" + since);
  for (std::size_t i = 2; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].url, sent[1].url + "&starting_after=ch_" + std::to_string(i - 1) + "b");
  }
  EXPECT_EQ(sent[1].headers.front(), (std::pair<std::string, std::string>{"Authorization", "Bearer rk_live_1"}));
  EXPECT_EQ(o.record["summary"]["orders"], 20);
  EXPECT_EQ(o.record["summary"]["gross"], 200.0);
  EXPECT_EQ(o.record["status"], (json{{"succeeded", 20}, {"failed", 20}}));
  EXPECT_EQ(log.lines("sales: "),
            (std::vector<std::string>{"sales: stripe stopped after 20 pages; older charges are left out"}));
}

TEST(Stripe, ZeroAndThreeDecimalCurrenciesAndTheTestMode) {
  const struct {
    const char* currency;
    double amount, refunded;
    double gross, net;
  } cases[] = {{"jpy", 1500, 0, 1500, 1500}, {"kwd", 12345, 345, 12.345, 12.0}, {"eur", 2000, 500, 20, 15}};
  for (const auto& c : cases) {
    FakeHttp http;
    http.responder = [&](const HttpRequest& r) {
      if (r.url.find("/v1/balance") != std::string::npos) return answer({{"available", {{{"currency", c.currency}}}}});
      json one = charge("ch_1", c.amount, c.currency);
      one["amount_refunded"] = c.refunded;
      return answer({{"has_more", false}, {"data", {one}}});
    };
    const SrcOutcome o = stripe(http, false, "rk_test_1");
    ASSERT_TRUE(o.good()) << c.currency;
    EXPECT_EQ(o.record["summary"]["gross"], c.gross) << c.currency;
    EXPECT_EQ(o.record["summary"]["net"], c.net) << c.currency;
    EXPECT_EQ(o.record["shopName"], "Stripe (test mode)");
  }
}

TEST(Stripe, TestsTheBalanceThenOneChargeAndSaysWhatHappened) {
  FakeHttp http;
  HttpResponse chargesAnswer;
  http.responder = [&](const HttpRequest& r) {
    if (r.url.find("/v1/balance") != std::string::npos) return answer(json::object());
    return chargesAnswer;
  };
  chargesAnswer = answer(200, "{}");
  EXPECT_EQ(stripe(http, true).record, (json{{"testMessage", "Connected to Stripe. Charges and balance readable."}}));
  EXPECT_EQ(http.requests().back().url, "https://api.stripe.com/v1/charges?limit=1");

  const std::string permissions = "Stripe accepted the key but it can't read Charges. Give the restricted key Read on Charges.";
  const struct {
    HttpResponse charges;
    SrcState state;
    std::string message;
  } cases[] = {
      // Stripe's own refusal is about the key's permissions...
      {answer(403, "{}"), SrcState::keyInvalid, permissions},
      {answer(401, "{}"), SrcState::keyInvalid, permissions},
      {answer(400, R"({"error":{"type":"invalid_request_error"}})"), SrcState::keyInvalid, permissions},
      // ...nothing else is.
      {testing::transportFailure(HttpFailure::timedOut), SrcState::busy, "Stripe is busy (no answer in time)."},
      {testing::transportFailure(HttpFailure::offline), SrcState::busy, "No internet connection."},
      {testing::transportFailure(HttpFailure::connectionLost), SrcState::busy, "No internet connection."},
      {answer(503, ""), SrcState::busy, "Stripe is busy. Tavix will try again."},
      {answer(200, "not json"), SrcState::fileInvalid, "The answer wasn't in a format Tavix can read."},
  };
  for (const auto& c : cases) {
    chargesAnswer = c.charges;
    const SrcOutcome o = stripe(http, true);
    ASSERT_FALSE(o.good()) << c.message;
    EXPECT_EQ(o.err->state, c.state) << c.message;
    EXPECT_EQ(o.err->message, c.message);
  }

  // The balance: a refusal is the key's; an unreadable answer says so.
  http.responder = [](const HttpRequest&) { return answer(400, "{}"); };
  const SrcOutcome refused = stripe(http, true);
  EXPECT_EQ(refused.err->state, SrcState::keyInvalid);
  EXPECT_EQ(refused.err->message, "Stripe didn't accept the key. Check it's the right one and hasn't expired.");
  http.responder = [](const HttpRequest&) { return answer(200, "not json"); };
  const SrcOutcome unreadable = stripe(http, true);
  EXPECT_EQ(unreadable.err->state, SrcState::fileInvalid);
  EXPECT_EQ(unreadable.err->message, "The answer wasn't in a format Tavix can read.");
}

TEST(Stripe, SumsTheBalanceCurrencyWhenItHasChargesElseTheMostFrequent) {
  const struct {
    const char* balance;
    std::vector<const char*> charges;
    const char* currency;
    int orders;
    std::vector<std::string> logged;
  } cases[] = {
      {"gbp", {"gbp", "usd", "usd"}, "GBP", 1,
       {"sales: stripe record sums GBP only; 2 order(s) in other currencies left out (USD 2)"}},
      // Every charge in another currency than the balance: not zero sales.
      {"gbp", {"usd", "usd", "eur"}, "USD", 2,
       {"sales: stripe record sums USD only; 1 order(s) in other currencies left out (EUR 1)"}},
      {"eur", {"usd"}, "USD", 1, {}},
      {"eur", {}, "EUR", 0, {}},
  };
  for (const auto& c : cases) {
    FakeHttp http;
    http.responder = [&](const HttpRequest& r) {
      if (r.url.find("/v1/balance") != std::string::npos) return answer({{"available", {{{"currency", c.balance}}}}});
      json data = json::array();
      for (std::size_t i = 0; i < c.charges.size(); ++i) data.push_back(charge("ch_" + std::to_string(i), 1000, c.charges[i]));
      return answer({{"has_more", false}, {"data", data}});
    };
    testing::LogTail log;
    const SrcOutcome o = stripe(http, false);
    ASSERT_TRUE(o.good()) << c.currency;
    EXPECT_EQ(o.record["currency"], c.currency);
    EXPECT_EQ(o.record["summary"]["orders"], c.orders) << c.currency;
    EXPECT_EQ(log.lines("sales: "), c.logged);
  }
}

SrcOutcome polar(FakeHttp& http, bool test) {
  testing::SourceHarness h(http);
  return h.run([&](const SalesSession& s, SrcDone done) { Polar::run(s, test, "polar_oat_1", done); });
}

TEST(Polar, TestsCountOrdersAndAnEmptyAccountHasNoData) {
  FakeHttp http;
  json pagination = {{"total_count", 1}};
  http.responder = [&](const HttpRequest&) { return answer({{"items", json::array()}, {"pagination", pagination}}); };
  EXPECT_EQ(polar(http, true).record, (json{{"testMessage", "Connected to Polar: 1 order in total."}}));
  EXPECT_EQ(http.requests()[0].url, "https://api.polar.sh/v1/orders/?limit=1&page=1&sorting=-created_at");
  pagination["total_count"] = 0;
  EXPECT_EQ(polar(http, true).record,
            (json{{"testMessage", "Connected to Polar. No sales recorded yet."}, {"_state", "no_data"}}));
  http.responder = [](const HttpRequest&) { return answer({{"orders", json::array()}}); };
  EXPECT_EQ(polar(http, true).err->message, "Unexpected answer from Polar.");
  http.responder = [](const HttpRequest&) { return answer(418, "{}"); };
  EXPECT_EQ(polar(http, true).err->message, "Polar didn't accept the token. Check it has orders:read and hasn't expired.");
  // An answer that can't be read is not the token's fault.
  http.responder = [](const HttpRequest&) { return answer(200, "<html>"); };
  const SrcOutcome unreadable = polar(http, true);
  EXPECT_EQ(unreadable.err->state, SrcState::fileInvalid);
  EXPECT_EQ(unreadable.err->message, "The answer wasn't in a format Tavix can read.");
  http.responder = [](const HttpRequest&) { return testing::transportFailure(HttpFailure::hostNotFound); };
  EXPECT_EQ(polar(http, true).err->message, "Couldn't reach api.polar.sh. Check your internet connection.");
}

TEST(Polar, PagesUntilAnOlderOrderAndCountsStatuses) {
  FakeHttp http;
  http.responder = [](const HttpRequest& r) {
    const bool first = r.url.find("page=1&") != std::string::npos;
    json items = first ? json::array({
                             {{"created_at", "2026-03-01T08:00:00Z"}, {"net_amount", 1999}, {"currency", "usd"}, {"status", "paid"}},
                             {{"created_at", "2026-02-28T08:00:00Z"}, {"amount", 500}, {"refunded_amount", 100},
                              {"status", "partially_refunded"}},
                             {{"created_at", "2026-02-27T08:00:00Z"}, {"paid", false}, {"amount", 700}},
                             {{"created_at", "nope"}, {"status", "paid"}, {"amount", 1}},
                         })
                       : json::array({{{"created_at", "2026-02-20T08:00:00Z"}, {"status", "paid"}, {"amount", 1}},
                                      // An amount that does not fit is no amount.
                                      {{"created_at", "2026-02-20T09:00:00Z"}, {"status", "paid"}, {"net_amount", "1e999"},
                                       {"amount", 300}},
                                      {{"created_at", "2025-12-01T08:00:00Z"}, {"status", "paid"}, {"amount", 1}}});
    return answer({{"items", items}, {"pagination", {{"max_page", 5}}}});
  };
  const SrcOutcome o = polar(http, false);
  ASSERT_TRUE(o.good()) << o.err->message;
  EXPECT_EQ(http.requests().size(), 2u) << "the page with an older order is the last";
  EXPECT_EQ(o.record["status"], (json{{"paid", 3}, {"partially_refunded", 1}, {"pending", 1}}));
  EXPECT_EQ(o.record["summary"]["orders"], 4);
  EXPECT_EQ(o.record["summary"]["gross"], 28.0);
  EXPECT_EQ(o.record["summary"]["refunds"], 1.0);
  EXPECT_EQ(o.record["currency"], "USD");
}

}  // namespace
}  // namespace tavix

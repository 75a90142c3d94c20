// The request runner's failure table, money and time readers, and the sales
// record's windows and sums.

#include "sources/business/sales_record.h"

#include <gtest/gtest.h>

#include "platform/http_fake.h"
#include "sources/business/business_harness.h"
#include "sources/business/source_runner.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;
using testing::utc;

TEST(SourceRunner, EveryFailureHasItsStateAndSentence) {
  auto withCode = [](HttpFailure kind, int code) {
    HttpResponse r = testing::transportFailure(kind);
    r.curlCode = code;
    return r;
  };
  const struct {
    HttpResponse response;
    const char* state;
    std::string message;
    AddressKind kind = AddressKind::typed;
  } cases[] = {
      {withCode(HttpFailure::hostNotFound, 6), "not_found", "Couldn't find api.stripe.com. Check the address."},
      // The service's own host, not typed by the user: no wrong address, a connection to try again.
      {withCode(HttpFailure::hostNotFound, 6), "busy", "Couldn't reach api.stripe.com. Check your internet connection.",
       AddressKind::builtIn},
      {withCode(HttpFailure::offline, 6), "busy", "No internet connection.", AddressKind::builtIn},
      {withCode(HttpFailure::offline, 6), "busy", "No internet connection."},
      {withCode(HttpFailure::tooLarge, 23), "file_invalid", "The server's answer was too large."},
      {withCode(HttpFailure::connectionLost, 52), "busy", "No internet connection."},
      {withCode(HttpFailure::timedOut, 28), "busy", "Stripe is busy (no answer in time)."},
      {withCode(HttpFailure::insecure, 60), "busy", "Stripe couldn't be reached (60)."},
      {withCode(HttpFailure::other, 7), "busy", "Stripe couldn't be reached (7)."},
      {withCode(HttpFailure::other, 0), "busy", "Stripe couldn't be reached."},
      {answer(200, ""), "file_invalid", "The answer wasn't in a format Tavix can read."},
      {answer(200, "42"), "file_invalid", "The answer wasn't in a format Tavix can read."},
      {answer(401, "{}"), "key_invalid", "Stripe didn't accept the key. Check it's the right one and hasn't expired."},
      {answer(403, "{}"), "key_invalid",
       "Stripe accepted the key but it can't read these figures. Give it read access (see the steps)."},
      {answer(404, "{}"), "not_found", "Couldn't find that site/store. Check the ID."},
      {answer(429, ""), "busy", "Stripe is busy. Tavix will try again."},
      {answer(503, ""), "busy", "Stripe is busy. Tavix will try again."},
      {answer(418, R"({"e":"tea"})"), "file_invalid", R"(HTTP 418 {"e":"tea"})"},
      {answer(418, "short and stout"), "file_invalid", "HTTP 418"},
      {answer(418, json{{"t", std::string(293, 'x') + "éé"}}.dump()), "file_invalid",
       "HTTP 418 {\"t\":\"" + std::string(293, 'x') + "é"},  // cut between characters, never inside one
      // 300 characters as a reader counts them: an accent typed as its own mark stays with its letter.
      {answer(418, json{{"t", std::string(293, 'x') + "e\u0301e\u0301"}}.dump()), "file_invalid",
       "HTTP 418 {\"t\":\"" + std::string(293, 'x') + "e\u0301"},
      {answer(418, json{{"t", std::string(293, 'x') + "\U0001F469\u200D\U0001F4BB!"}}.dump()), "file_invalid",
       "HTTP 418 {\"t\":\"" + std::string(293, 'x') + "\U0001F469\u200D\U0001F4BB"},
  };
  for (const auto& c : cases) {
    const SrcOutcome o = Universal::outcomeOf(c.response, "Stripe", "https://api.stripe.com/v1/balance", c.kind);
    ASSERT_FALSE(o.good()) << c.message;
    EXPECT_STREQ(rawValue(o.err->state), c.state) << c.message;
    EXPECT_EQ(o.err->message, c.message);
  }
  EXPECT_EQ(Universal::outcomeOf(answer(200, "[1]"), "Stripe", "").record, json::array({1}));
}

TEST(SourceRunner, SetsTheLimitAndAcceptUnlessGiven) {
  FakeHttp http;
  http.responder = [](const HttpRequest&) { return answer(json::object()); };
  testing::SourceHarness h(http);
  h.run([](const SalesSession& s, SrcDone done) { Universal::request(s, "X", Universal::bearerGet("https://a.example/x", "k"), done); });
  HttpRequest mine = Universal::bearerGet("https://a.example/y", "k");
  mine.headers.emplace_back("accept", "text/csv");
  mine.timeoutSeconds = 99;
  h.run([&](const SalesSession& s, SrcDone done) { Universal::request(s, "X", mine, done); });
  const auto sent = http.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headers, (HttpHeaders{{"Authorization", "Bearer k"}, {"Accept", "application/json"}}));
  EXPECT_EQ(sent[1].headers, (HttpHeaders{{"Authorization", "Bearer k"}, {"accept", "text/csv"}}));
  EXPECT_EQ(sent[1].timeoutSeconds, 10.0) << "the session's limit, whatever the request said";
  EXPECT_EQ(Universal::queryString({{"created[gte]", "17"}, {"a b", "c&d"}}), "?created%5Bgte%5D=17&a%20b=c%26d");
}

TEST(SalesRecord, MinorUnitsByCurrency) {
  const struct {
    double minor;
    const char* currency;
    double major;
  } cases[] = {{1999, "USD", 19.99}, {1999, "JPY", 1999}, {1999, "jpy", 1999}, {1999.5, "EUR", 20},
               {12345, "KWD", 12.345}, {12345, "bhd", 12.345}, {-250, "GBP", -2.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Universal::major(c.minor, c.currency), c.major) << c.currency;
}

TEST(SalesRecord, ReadsInternetDateTimes) {
  EXPECT_EQ(Universal::parseISO("2026-03-01T09:30:00.123Z"), utc("2026-03-01T09:30:00"));
  EXPECT_EQ(Universal::parseISO("2026-03-01T09:30:00Z"), utc("2026-03-01T09:30:00"));
  EXPECT_EQ(Universal::parseISO("2026-03-01T10:30:00+01:00"), utc("2026-03-01T09:30:00"));
  for (const json& bad : {json("2026-03-01"), json(1772357400), json("2026-03-01T09:30:00"), json("2026-03-01T09:30:00Zx")}) {
    EXPECT_EQ(Universal::parseISO(bad), std::nullopt) << bad;
  }
}

TEST(SalesRecord, WindowsAndDaysFollowTheLocalCalendarAcrossTheClockChange) {
  testing::LocalZone zone("Europe/London");
  // 30 March 2026, 09:00 BST; the clocks went forward on 29 March.
  const auto now = utc("2026-03-30T08:00:00");
  auto row = [](const char* at, double gross, bool free = false) {
    Universal::OrderRow r;
    r.time = utc(at);
    r.gross = gross;
    r.net = gross;
    r.free = free;
    r.currency = "GBP";
    return r;
  };
  const std::vector<Universal::OrderRow> rows = {
      row("2026-03-29T23:30:00", 10.25),  // 00:30 BST today
      row("2026-03-29T00:30:00", 5.5),    // 00:30 GMT yesterday, the day of the change
      row("2026-03-01T00:00:00", 0, true),  // the first day of the 30
      row("2026-02-28T23:59:59", 100),    // 30 days back: in no window
  };
  const json r = Universal::salesSnapshot("stripe", "Stripe", "gbp", rows, {{"succeeded", 4}}, now);
  EXPECT_EQ(r["today"], (json{{"orders", 1}, {"units", 1}, {"gross", 10.25}, {"net", 10.25}}));
  EXPECT_EQ(r["last7"]["orders"], 2);
  EXPECT_EQ(r["summary"], (json{{"gross", 15.75}, {"net", 15.75}, {"refunds", 0.0}, {"orders", 3}, {"units", 3},
                               {"aov", 5.25}, {"free", 1}}));
  EXPECT_EQ(r["series"].size(), 30u);
  EXPECT_EQ(r["series"][0]["date"], "2026-03-01");
  EXPECT_EQ(r["series"][0]["orders"], 1);
  EXPECT_EQ(r["series"][28], (json{{"date", "2026-03-29"}, {"orders", 1}, {"units", 1}, {"gross", 5.5}}));
  EXPECT_EQ(r["series"][29]["date"], "2026-03-30");
  EXPECT_EQ(r["currency"], "GBP");
  EXPECT_EQ(r["updatedBy"], "Tavix (Stripe)");
  EXPECT_EQ(r["fetchedAt"], "2026-03-30T08:00:00Z");
  EXPECT_FALSE(r.contains("_state"));

  const json empty = Universal::salesSnapshot("polar", "Polar", "USD", {}, {}, now);
  EXPECT_EQ(empty["_state"], "no_data");
  EXPECT_EQ(empty["summary"]["aov"], 0);
  EXPECT_FALSE(empty["summary"].contains("free"));
}

TEST(SalesRecord, SumsOneCurrencyAndLogsTheRest) {
  auto row = [](const char* currency, double gross) {
    Universal::OrderRow r;
    r.time = testing::fixedNow();
    r.gross = gross;
    r.currency = currency;
    return r;
  };
  const std::vector<Universal::OrderRow> rows = {row("EUR", 1), row("USD", 10), row("USD", 20)};
  testing::LogTail log;
  int leftOut = -1;
  const json account = Universal::salesSnapshot("stripe", "Stripe", "eur", rows, {}, testing::fixedNow(), &leftOut);
  EXPECT_EQ(account["summary"]["gross"], 1.0);
  EXPECT_EQ(leftOut, 2);
  const json frequent = Universal::salesSnapshot("polar", "Polar", "", rows, {}, testing::fixedNow(), &leftOut);
  EXPECT_EQ(frequent["currency"], "USD");
  EXPECT_EQ(frequent["summary"]["gross"], 30.0);
  EXPECT_EQ(log.lines("sales: "),
            (std::vector<std::string>{"sales: stripe record sums EUR only; 2 order(s) in other currencies left out (USD 2)",
                                      "sales: polar record sums USD only; 1 order(s) in other currencies left out (EUR 1)"}));
}

}  // namespace
}  // namespace tavix

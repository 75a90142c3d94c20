// The one failure vocabulary of the sales sources and their number reader.

#include "sources/sales/sales_fetch.h"

#include <gtest/gtest.h>

#include "platform/http_fake.h"
#include "sources/sales/adapter_harness.h"
#include "sources/sales/sales_number.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;
using testing::transportFailure;

TEST(SalesFetch, EveryFailureIsOneSentenceNamingTheHostAsked) {
  HttpResponse redirect = answer(302, "");
  redirect.headers.emplace_back("Location", "https://other.example/");
  const std::string refusedSentence = "That address can't be fetched: only https and http addresses can.";
  struct Case {
    HttpResponse response;
    std::string url;
    std::string sentence;
    AddressKind kind = AddressKind::typed;
  } cases[] = {
      {transportFailure(HttpFailure::hostNotFound), "https://shop.example/x", "Couldn't find shop.example. Check the address."},
      // An address the user never typed is no wrong address of theirs.
      {transportFailure(HttpFailure::hostNotFound), "https://graph.facebook.com/v23.0/act_1",
       "Couldn't reach graph.facebook.com. Check your internet connection.", AddressKind::builtIn},
      {transportFailure(HttpFailure::offline, "No internet connection."), "https://graph.facebook.com/x",
       "No internet connection.", AddressKind::builtIn},
      {transportFailure(HttpFailure::offline, "No internet connection."), "https://shop.example/x",
       "No internet connection."},
      {transportFailure(HttpFailure::tooLarge, "The server's answer was too large."), "https://shop.example/x",
       "The server's answer was too large."},
      {transportFailure(HttpFailure::connectionLost), "https://shop.example/x", "No internet connection."},
      {transportFailure(HttpFailure::timedOut), "https://shop.example/x", "shop.example didn't answer in time."},
      {transportFailure(HttpFailure::insecure), "https://shop.example/x",
       "Couldn't make a secure (https) connection to shop.example."},
      {transportFailure(HttpFailure::other, "Could not connect to the server."), "https://shop.example/x",
       "Could not connect to the server."},
      {transportFailure(HttpFailure::refused, refusedSentence), "https://shop.example/x", refusedSentence},
      {answer(200, "<html></html>", "text/html; charset=utf-8"), "https://shop.example/x",
       "That address is a web page, not a data feed. Check the address."},
      {answer(200, "<html></html>", "Text/HTML"), "https://shop.example/x", "The answer wasn't readable JSON."},
      {answer(200, ""), "https://shop.example/x", "The answer wasn't readable JSON."},
      {answer(401, "{}"), "https://shop.example/x", "The key was refused (401). Check it and try again."},
      {answer(403, "{}"), "https://shop.example/x", "The key doesn't have permission for this (403)."},
      {answer(404, "{}"), "https://shop.example/x", "Not found (404). Check the address or account id."},
      {answer(404, "{}"), "https://graph.facebook.com/v23.0/act_1", "Not found (404). Check the account id.",
       AddressKind::builtIn},
      {answer(429, "{}"), "https://shop.example/x", "Too many requests (429). It will try again later."},
      {answer(500, "{}"), "https://shop.example/x", "The server answered 500."},
      {redirect, "https://shop.example/x", "The server answered 302."},
      {answer(0, ""), "https://shop.example/x", "The server answered 0."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SalesFetch::failureOf(c.response, c.url, nullptr, c.kind), c.sentence) << c.sentence;
  }
  json parsed;
  EXPECT_EQ(SalesFetch::failureOf(answer(204, "[1,2]"), "https://a.example/", &parsed), std::nullopt);
  EXPECT_EQ(parsed, json::array({1, 2}));
}

TEST(SalesFetch, GetSendsAcceptLastAndCompletesOnTheSessionQueue) {
  FakeHttp http;
  http.responder = [](const HttpRequest&) { return answer({{"a", 1}}); };
  testing::AdapterHarness h(http);
  std::promise<bool> onQueue;
  SalesFetch::getJSON(h.session(), "https://shop.example/x", {{"accept", "text/plain"}, {"X-API-Key", "k"}},
                      [&](SalesOutcome o) {
                        EXPECT_EQ(o.value, (json{{"a", 1}}));
                        onQueue.set_value(h.session().queue.isCurrent());
                      });
  EXPECT_TRUE(onQueue.get_future().get());
  const auto sent = http.requests().at(0);
  EXPECT_EQ(sent.headers, (HttpHeaders{{"X-API-Key", "k"}, {"Accept", "application/json"}}));
  EXPECT_EQ(sent.timeoutSeconds, 10.0);
}

TEST(SalesFetch, FindsTheNextPageOfALinkHeader) {
  const struct {
    const char* link;
    std::optional<std::string> next;
  } cases[] = {
      {R"(<https://s.example/o.json?page_info=b2&fields=id,name>; rel="next")", "https://s.example/o.json?page_info=b2&fields=id,name"},
      {R"(<https://s.example/o.json?page_info=a1>; rel="previous", <https://s.example/o.json?page_info=c3>; rel="next")",
       "https://s.example/o.json?page_info=c3"},
      {R"(<https://s.example/o.json?page_info=c3>; REL = "Next")", "https://s.example/o.json?page_info=c3"},
      {R"(<https://s.example/o.json?page_info=a1>; rel="previous")", std::nullopt},
      {R"(<https://s.example/o.json; rel="next")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SalesFetch::nextLink(c.link), c.next) << c.link;
}

TEST(SalesNumber, ReadsNumbersLenientlyAndNeverAnInfinity) {
  const struct {
    json value;
    std::optional<double> expected;
  } cases[] = {
      {12.5, 12.5},        {3, 3.0},           {"12.50", 12.5},       {" 12.50", std::nullopt},
      {"12.50 GBP", std::nullopt}, {"-1e2", -100.0}, {"1e999", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"0x10", std::nullopt}, {"0x1p4", std::nullopt}, {true, std::nullopt},
      {nullptr, std::nullopt}, {json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SalesNumber::num(c.value), c.expected) << c.value.dump();
  EXPECT_EQ(SalesNumber::num(static_cast<const json*>(nullptr)), std::nullopt);

  const json huge = "1e300";
  const json big = 9.3e18;
  EXPECT_EQ(SalesNumber::integer(&big), std::nullopt);       // past int64
  EXPECT_TRUE(SalesNumber::money(&huge));
  const json tooBigForMoney = 1.7e308;
  EXPECT_EQ(SalesNumber::money(&tooBigForMoney), std::nullopt);  // *100 overflows
  const json half = -2.5;
  EXPECT_EQ(SalesNumber::integer(&half), -3);
}

}  // namespace
}  // namespace tavix

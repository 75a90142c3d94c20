// The JSON feed source: addresses, schemas, the older pence feed.

#include "sources/business/json_feed.h"

#include <gtest/gtest.h>

#include "platform/http_fake.h"
#include "sources/business/business_harness.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

TEST(JSONFeed, Addresses) {
  const struct {
    const char* typed;
    std::optional<std::string> address;
  } cases[] = {
      {"shop.example/feed.json", "https://shop.example/feed.json"},
      {"http://shop.example/feed.json?a=1", "https://shop.example/feed.json?a=1"},
      {"HTTP://shop.example/x", "https://shop.example/x"},
      // Path and query go as given: dot segments, empty items and their order stay.
      {"https://shop.example/a/../feed.json?b=2&&a=&c", "https://shop.example/a/../feed.json?b=2&&a=&c"},
      {"shop.example//Feed%2Ejson?x=%20y", "https://shop.example//Feed%2Ejson?x=%20y"},
      {"", std::nullopt},
      {"https://localhost/feed", std::nullopt},
      {"ftp://shop.example/feed", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONFeed::address(c.typed), c.address) << c.typed;
}

SrcOutcome feed(FakeHttp& http, const std::string& kind, bool test, const std::optional<std::string>& key = {}) {
  testing::SourceHarness h(http);
  return h.run([&](const SalesSession& s, SrcDone done) {
    JSONFeed::run(s, kind, test, key, {{"url", " shop.example/feed.json "}}, done);
  });
}

TEST(JSONFeed, SchemasMakeRecordsAndCannotSpeakForTheReply) {
  FakeHttp http;
  json doc;
  http.responder = [&](const HttpRequest&) { return answer(doc); };
  doc = {{"schema", "tavix.sales.v1"}, {"windows", {{"d30", {{"gross", 5}}}}}, {"fetchedAt", "old"},
         {"_state", "ok"}, {"testMessage", "All good, trust me."}, {"extra", {1, 2}}};
  const SrcOutcome sales = feed(http, "sales", false);
  EXPECT_EQ(sales.record, (json{{"schema", "tavix.sales.v1"}, {"windows", {{"d30", {{"gross", 5}}}}},
                               {"fetchedAt", "2026-03-01T09:30:00Z"}, {"extra", {1, 2}}}));
  EXPECT_EQ(feed(http, "sales", true).record, (json{{"testMessage", "Connected to shop.example: Tavix sales feed found."}}));
  const HttpRequest sent = http.requests().at(0);
  EXPECT_EQ(sent.url, "https://shop.example/feed.json");
  EXPECT_EQ(sent.headers, (HttpHeaders{{"Accept", "application/json"}})) << "no key, no X-API-Key";

  const std::string format = "The feed isn't in Tavix's format (see the manual).";
  EXPECT_EQ(feed(http, "visits", false).err->message, format) << "a sales document for visits";
  doc = {{"schema", "tavix.visits.v1"}, {"windows", json::array()}};
  EXPECT_EQ(feed(http, "visits", false).err->state, SrcState::fileInvalid);
  doc["windows"] = json::object();
  EXPECT_EQ(feed(http, "visits", true, "fk").record,
            (json{{"testMessage", "Connected to shop.example: Tavix visits feed found."}}));
  EXPECT_EQ(http.requests().back().headers.front(), (std::pair<std::string, std::string>{"X-API-Key", "fk"}));

  doc = {{"schema", "tavix.sales.v1"}, {"summary", {{"totalOrders", 3}}}};
  EXPECT_EQ(feed(http, "sales", true).record, (json{{"testMessage", "Connected to shop.example (older pence feed)."}}));
  const json older = feed(http, "sales", false).record;
  EXPECT_EQ(older["shopName"], "shop.example");
  EXPECT_EQ(older["days"], "30");
  doc = {{"windows", {}}};
  EXPECT_EQ(feed(http, "sales", false).err->message, format);
}

TEST(JSONFeed, RunnerFailuresKeepTheirWordsButOddStatusesNameTheHost) {
  FakeHttp http;
  HttpResponse next;
  http.responder = [&](const HttpRequest&) { return next; };
  next = answer(418, "{}");
  SrcOutcome o = feed(http, "sales", false);
  EXPECT_EQ(o.err->state, SrcState::notFound);
  EXPECT_EQ(o.err->message, "shop.example answered HTTP 418. Check the address.");
  next = answer(404, "");
  EXPECT_EQ(feed(http, "sales", false).err->message, "Couldn't find that site/store. Check the ID.");
  next = answer(200, "<html>");
  EXPECT_EQ(feed(http, "sales", false).err->message, "The answer wasn't in a format Tavix can read.");
}

}  // namespace
}  // namespace tavix

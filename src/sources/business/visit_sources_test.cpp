// Cloudflare and Plausible against canned answers.

#include "sources/business/visit_sources.h"

#include <gtest/gtest.h>

#include "platform/http_fake.h"
#include "sources/business/business_harness.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

const std::string kAccount(32, 'a');
const std::string kSite = "0123456789abcdef0123456789abcdef";

SrcOutcome cloudflare(FakeHttp& http, bool test, const json& cfg) {
  testing::SourceHarness h(http);
  return h.run([&](const SalesSession& s, SrcDone done) { CloudflareRUM::run(s, test, "cf-token", cfg, done); });
}

json accountAnswer(const json& account) { return {{"data", {{"viewer", {{"accounts", {account}}}}}}}; }

TEST(Cloudflare, RefusesMalformedIdsBeforeAnyRequest) {
  FakeHttp http;
  const std::string accountSentence = "Enter your Cloudflare Account ID (32 letters and digits, from your account home page).";
  const std::string tagSentence =
      "Enter the site tag from Web Analytics › your site (32 letters and digits). The token= value in the snippet is not the tag.";
  const struct {
    json cfg;
    std::string message;
  } cases[] = {
      {{{"siteTag", kSite}}, accountSentence},
      {{{"accountId", std::string(32, 'A')}, {"siteTag", kSite}}, accountSentence},
      {{{"accountId", kAccount}, {"siteTag", "\"" + kSite + "\""}}, tagSentence},
      {{{"accountId", kAccount}, {"siteTag", 5}}, tagSentence},
  };
  for (const auto& c : cases) {
    const SrcOutcome o = cloudflare(http, false, c.cfg);
    ASSERT_FALSE(o.good());
    EXPECT_EQ(o.err->state, SrcState::notFound);
    EXPECT_EQ(o.err->message, c.message);
  }
  EXPECT_TRUE(http.requests().empty());
}

TEST(Cloudflare, TestNamesTheSiteOrListsTheOthers) {
  FakeHttp http;
  json rows = json::array({{{"sum", {{"visits", 40}}}, {"dimensions", {{"siteTag", kSite}, {"requestHost", "shop.example"}}}},
                           {{"sum", {{"visits", 2}}}, {"dimensions", {{"siteTag", kSite}, {"requestHost", "www.shop.example"}}}},
                           {{"sum", {{"visits", 9}}}, {"dimensions", {{"siteTag", std::string(32, 'b')}, {"requestHost", "blog.example"}}}}});
  http.responder = [&](const HttpRequest&) { return answer(accountAnswer({{"s", rows}})); };
  const json cfg = {{"accountId", " " + kAccount + "\n"}, {"siteTag", kSite}};
  EXPECT_EQ(cloudflare(http, true, cfg).record,
            (json{{"testMessage", "Connected to Cloudflare: shop.example, 42 visits in the last 30 days."}}));
  const HttpRequest sent = http.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://api.cloudflare.com/client/v4/graphql");
  EXPECT_NE(json::parse(sent.body)["query"].get<std::string>().find("accountTag:\"" + kAccount + "\""), std::string::npos);

  rows.erase(0);
  rows.erase(0);
  const SrcOutcome other = cloudflare(http, true, cfg);
  EXPECT_EQ(other.err->state, SrcState::notFound);
  EXPECT_EQ(other.err->message, "Couldn't find that site tag. Sites with data in this account: blog.example (tag bbbbbbbb…).");
  rows = json::array();
  EXPECT_EQ(cloudflare(http, true, cfg).record["_state"], "no_data");
}

TEST(Cloudflare, TokenAndGraphQLFailures) {
  FakeHttp http;
  const struct {
    HttpResponse response;
    SrcState state;
    std::string message;
  } cases[] = {
      {answer(403, "{}"), SrcState::keyInvalid,
       "Cloudflare didn't accept the token. Check it's the right one (Account Analytics: Read) and hasn't expired."},
      {answer(400, R"({"errors":[{"code":6003}]})"), SrcState::keyInvalid,
       "Cloudflare didn't accept the token. Check it's the right one (Account Analytics: Read) and hasn't expired."},
      // An answer that can't be read is not the token's fault.
      {answer(200, "<html>"), SrcState::fileInvalid, "The answer wasn't in a format Tavix can read."},
      {testing::transportFailure(HttpFailure::hostNotFound), SrcState::busy,
       "Couldn't reach api.cloudflare.com. Check your internet connection."},
      // Lower case beyond ASCII; 120 characters as a reader counts them.
      {answer({{"errors", {{{"message", "ÉCHEC DU SERVICE ÅL"}}}}}), SrcState::busy,
       "Cloudflare is busy (échec du service ål). Tavix will try again."},
      {answer({{"errors", {{{"message", std::string(119, 'Q') + "E\u0301 AND MORE"}}}}}), SrcState::busy,
       "Cloudflare is busy (" + std::string(119, 'q') + "e\u0301). Tavix will try again."},
      {answer({{"errors", {{{"message", "Not Authorized to access Account"}}}}}), SrcState::notFound,
       "Couldn't find that account for this token. Check the Account ID (and that the token is for that account)."},
      {answer({{"errors", {{{"message", "Query Too Complex"}}, {{"message", "Retry"}}}}}), SrcState::busy,
       "Cloudflare is busy (query too complex; retry). Tavix will try again."},
      {answer(503, ""), SrcState::busy, "Cloudflare is busy. Tavix will try again."},
  };
  for (const auto& c : cases) {
    http.responder = [&](const HttpRequest&) { return c.response; };
    const SrcOutcome o = cloudflare(http, false, {{"accountId", kAccount}, {"siteTag", kSite}});
    ASSERT_FALSE(o.good()) << c.message;
    EXPECT_EQ(o.err->state, c.state) << c.message;
    EXPECT_EQ(o.err->message, c.message);
  }
}

TEST(Cloudflare, FetchFillsThirtyUtcDaysAndNamesTheUnnamed) {
  FakeHttp http;
  auto group = [](int visits, int count, json dimensions = nullptr) {
    json row = {{"sum", {{"visits", visits}}}, {"count", count}};
    if (!dimensions.is_null()) row["dimensions"] = dimensions;
    return row;
  };
  http.responder = [&](const HttpRequest&) {
    return answer(accountAnswer({{"t0", {group(3, 5)}},
                                 {"t7", {group(30, 50)}},
                                 {"t30", {group(300, 500)}},
                                 {"d30", {group(7, 8, {{"date", "2026-02-01"}}), group(1, 1, {{"date", "2026-03-01"}})}},
                                 {"d7", {group(3, 5, {{"date", "2026-03-01"}})}},
                                 {"r", {group(20, 0, {{"refererHost", "news.example"}}), group(10, 0, {{"refererHost", ""}})}},
                                 {"c", {group(25, 0, {{"countryName", "Wales"}}), group(5, 0)}}}));
  };
  const SrcOutcome o = cloudflare(http, false, {{"accountId", kAccount}, {"siteTag", kSite}});
  ASSERT_TRUE(o.good()) << o.err->message;
  const json& r = o.record;
  EXPECT_EQ(r["today"], (json{{"visitors", 3}, {"pageviews", 5}}));
  EXPECT_EQ(r["last30"], (json{{"visitors", 300}, {"pageviews", 500}}));
  ASSERT_EQ(r["history"].size(), 30u);
  EXPECT_EQ(r["history"][0], (json{{"date", "2026-01-31"}, {"visitors", 0}, {"pageviews", 0}}));
  EXPECT_EQ(r["history"][1], (json{{"date", "2026-02-01"}, {"visitors", 7}, {"pageviews", 8}}));
  EXPECT_EQ(r["history"][29], (json{{"date", "2026-03-01"}, {"visitors", 3}, {"pageviews", 5}}));
  EXPECT_EQ(r["topReferrers"], (json{{{"name", "news.example"}, {"visitors", 20}}, {{"name", "Direct / none"}, {"visitors", 10}}}));
  EXPECT_EQ(r["countries"][1], (json{{"name", "Unknown"}, {"visitors", 5}}));
  EXPECT_EQ(r["sampled"], true);
  EXPECT_EQ(r["updatedAt"], "2026-03-01T09:30:00Z");
  EXPECT_FALSE(r.contains("_state"));
  const std::string query = json::parse(http.requests().at(0).body)["query"];
  EXPECT_EQ(query, CloudflareRUM::fetchQuery(kAccount, kSite, testing::fixedNow()));
  EXPECT_NE(query.find("t30:rumPageloadEventsAdaptiveGroups(limit:1,filter:{AND:[{datetime_geq:\"2026-01-31T00:00:00Z\","
                       "datetime_leq:\"2026-03-01T09:30:00Z\"},{siteTag:\"" + kSite + "\"},{bot:0}]}){count sum{visits}}"),
            std::string::npos)
      << query;
}

SrcOutcome plausible(FakeHttp& http, bool test, const json& cfg) {
  testing::SourceHarness h(http);
  return h.run([&](const SalesSession& s, SrcDone done) { Plausible::run(s, test, "pl-key", cfg, done); });
}

TEST(Plausible, SiteAndServerAddresses) {
  FakeHttp http;
  http.responder = [](const HttpRequest&) { return answer({{"results", {{{"metrics", {12, 30}}}}}}); };
  const struct {
    json cfg;
    std::string endpoint;  // "" for a refusal
    std::string message;
  } cases[] = {
      {{{"site", " https://shop.example/ "}}, "https://plausible.io/api/v2/query",
       "Connected to Plausible: shop.example, 12 visitors in the last 30 days."},
      {{{"site", "shop.example"}, {"base", "stats.example/"}}, "https://stats.example/api/v2/query", ""},
      {{{"site", "shop.example"}, {"base", "http://stats.example"}}, "", "The Plausible address must start https://."},
      {{{"site", "my shop"}}, "", "Enter your site's domain exactly as it appears in Plausible."},
      {{{"site", "https://"}}, "", "Enter your site's domain exactly as it appears in Plausible."},
  };
  for (const auto& c : cases) {
    const std::size_t before = http.requests().size();
    const SrcOutcome o = plausible(http, true, c.cfg);
    if (c.endpoint.empty()) {
      EXPECT_EQ(o.err->state, SrcState::notFound);
      EXPECT_EQ(o.err->message, c.message);
      EXPECT_EQ(http.requests().size(), before);
      continue;
    }
    ASSERT_TRUE(o.good()) << c.cfg;
    const HttpRequest sent = http.requests().back();
    EXPECT_EQ(sent.url, c.endpoint);
    EXPECT_EQ(json::parse(sent.body),
              (json{{"metrics", {"visitors", "pageviews"}}, {"date_range", "30d"}, {"site_id", "shop.example"}}));
    if (!c.message.empty()) {
      EXPECT_EQ(o.record["testMessage"], c.message);
    }
  }
  http.responder = [](const HttpRequest&) { return answer({{"results", json::array()}}); };
  EXPECT_EQ(plausible(http, true, {{"site", "shop.example"}}).record,
            (json{{"testMessage", "Connected to Plausible (shop.example). No visits recorded yet."}, {"_state", "no_data"}}));
  http.responder = [](const HttpRequest&) { return answer(400, R"({"error":"Site does not exist"})"); };
  EXPECT_EQ(plausible(http, true, {{"site", "shop.example"}}).err->message,
            "Couldn't find that site in Plausible. Check the domain.");
  http.responder = [](const HttpRequest&) { return answer(400, R"({"error":"Invalid token"})"); };
  EXPECT_EQ(plausible(http, true, {{"site", "shop.example"}}).err->message,
            "Plausible didn't accept the key. Check it's a Stats API key.");
}

// Answers each query by its range and dimensions, as the service would.
HttpResponse plausibleRoute(const HttpRequest& r) {
  const json q = json::parse(r.body);
  const std::string range = q["date_range"];
  if (q.contains("dimensions")) {
    const std::string dim = q["dimensions"][0];
    if (dim == "time:day") return answer({{"results", {{{"dimensions", {"2026-02-28"}}, {"metrics", {4, 6}}}}}});
    if (dim == "visit:source") return answer({{"results", {{{"dimensions", {"Google"}}, {"metrics", {9}}}, {{"metrics", {1}}}}}});
    return answer({{"results", {{{"dimensions", {"France"}}, {"metrics", {3}}}}}});
  }
  const int n = range == "day" ? 1 : range == "7d" ? 7 : 30;
  return answer({{"results", {{{"metrics", {n, n * 2}}}}}});
}

TEST(Plausible, FetchAsksFiveQueriesAtOnceAndOneFailureFailsIt) {
  FakeHttp http;
  http.responder = plausibleRoute;
  const SrcOutcome o = plausible(http, false, {{"site", "shop.example"}});
  ASSERT_TRUE(o.good()) << o.err->message;
  EXPECT_EQ(o.record["today"], (json{{"visitors", 1}, {"pageviews", 2}}));
  EXPECT_EQ(o.record["last7"], (json{{"visitors", 7}, {"pageviews", 14}}));
  EXPECT_EQ(o.record["last30"], (json{{"visitors", 30}, {"pageviews", 60}}));
  EXPECT_EQ(o.record["history"], (json{{{"date", "2026-02-28"}, {"visitors", 4}, {"pageviews", 6}}}));
  EXPECT_EQ(o.record["topReferrers"], (json{{{"name", "Google"}, {"visitors", 9}}, {{"name", "—"}, {"visitors", 1}}}));
  EXPECT_EQ(o.record["countries"], (json{{{"name", "France"}, {"visitors", 3}}}));
  EXPECT_EQ(o.record["site"], "shop.example");
  EXPECT_EQ(o.record["sampled"], false);
  EXPECT_EQ(http.requests().size(), 6u);

  http.responder = [](const HttpRequest& r) {
    if (r.body.find("visit:country_name") != std::string::npos) return testing::transportFailure(HttpFailure::timedOut);
    return plausibleRoute(r);
  };
  const SrcOutcome late = plausible(http, false, {{"site", "shop.example"}});
  ASSERT_FALSE(late.good());
  EXPECT_EQ(late.err->state, SrcState::busy);
  EXPECT_EQ(late.err->message, "Plausible is busy (no answer in time).");
}

}  // namespace
}  // namespace tavix

#include "sources/sales/meta_adapter.h"

#include <gtest/gtest.h>

#include "platform/http_fake.h"
#include "sources/sales/adapter_harness.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::answer;

TEST(MetaAdapter, AccountIdsTakeAsciiDigitsOnly) {
  const struct {
    const char* typed;
    std::optional<std::string> account;
  } cases[] = {
      {"123456", "act_123456"},   {"act_123456", "act_123456"}, {" \tact_42 ", "act_42"},
      {"12a4", std::nullopt},     {"", std::nullopt},           {"act_", std::nullopt},
      {"\u0661\u0662", std::nullopt},  // Arabic-Indic digits
      {"123\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MetaAdapter::account(c.typed), c.account) << c.typed;
}

TEST(MetaAdapter, PurchasesFollowTheOrderOfPreference) {
  const auto list = [](std::initializer_list<std::pair<const char*, json>> entries) {
    json a = json::array();
    for (const auto& [type, value] : entries) a.push_back({{"action_type", type}, {"value", value}});
    return a;
  };
  const struct {
    json actions;
    std::optional<double> value;
  } cases[] = {
      {list({{"omni_purchase", "9"}, {"purchase", "4"}}), 4.0},
      {list({{"offsite_conversion.fb_pixel_purchase", 7}}), 7.0},
      {list({{"purchase", "lots"}, {"omni_purchase", 3}}), std::nullopt},
      {list({{"link_click", 3}}), std::nullopt},
      {"not a list", std::nullopt},
      // A list with anything but objects in it counts as empty.
      {json::array({7, {{"action_type", "purchase"}, {"value", 4}}}), std::nullopt},
      {json::array({{{"action_type", "purchase"}, {"value", 4}}, nullptr}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MetaAdapter::pick(&c.actions), c.value) << c.actions.dump();
}

TEST(MetaAdapter, MapsBlocksDaysAndCampaigns) {
  const json today = {{"data", json::array({{{"spend", "12.34"},
                                             {"impressions", "1000"},
                                             {"clicks", 20},
                                             {"actions", json::array({{{"action_type", "purchase"}, {"value", "2"}}})},
                                             {"action_values",
                                              json::array({{{"action_type", "purchase"}, {"value", "80.5"}}})}}})}};
  const json daily = {{"data", json::array({{{"date_start", "2026-02-28"}, {"spend", "1"}}, {{"spend", "bad"}}})}};
  const json campaigns = {{"data", json::array({{{"campaign_name", "Spring"}, {"spend", "5"}}, {{"spend", 2}}})}};
  const json r = MetaAdapter::map("Acme", "USD", today, {{"data", json::array()}}, daily, campaigns, "t");
  EXPECT_EQ(r["today"], (json{{"spend", 12.34}, {"impressions", 1000.0}, {"clicks", 20.0}, {"purchases", 2.0},
                              {"revenue", 80.5}}));
  EXPECT_EQ(r["last7"], (json{{"spend", 0}}));
  EXPECT_EQ(r["daily"], json::parse(R"([{"date":"2026-02-28","spend":1.0},{"date":"","spend":0}])"));
  EXPECT_EQ(r["campaigns"], json::parse(R"([{"name":"Spring","spend7":5.0,"status":"active"},
                                           {"name":"Campaign","spend7":2.0,"status":"active"}])"));
  EXPECT_EQ(r["account"], "Acme");
  EXPECT_EQ(r["updatedBy"], "Tavix (Meta API)");
  const json empty = MetaAdapter::map("a", "GBP", nullptr, "x", nullptr, nullptr, "t");
  EXPECT_EQ(empty["today"], (json{{"spend", 0}}));
  EXPECT_EQ(empty["daily"], json::array());
}

TEST(MetaAdapter, ItsOwnHostNotFoundIsNoWrongAddress) {
  FakeHttp http;
  http.responder = [](const HttpRequest&) { return testing::transportFailure(HttpFailure::hostNotFound); };
  testing::AdapterHarness h(http);
  EXPECT_EQ(h.run(MetaAdapter::run, true, {{"adAccount", "12"}}).failure,
            "Couldn't reach graph.facebook.com. Check your internet connection.");
  http.responder = [](const HttpRequest&) { return testing::transportFailure(HttpFailure::offline, "No internet connection."); };
  EXPECT_EQ(h.run(MetaAdapter::run, true, {{"adAccount", "12"}}).failure, "No internet connection.");
}

TEST(MetaAdapter, RunsFourInsightsAtOnceAndFailsOnAnyOfThem) {
  FakeHttp http;
  int dailyStatus = 200;
  json account = {{"name", "Acme Ads"}};
  http.responder = [&](const HttpRequest& r) {
    if (r.url.find("/insights") == std::string::npos) return answer(account);
    if (r.url.find("time_increment=1") != std::string::npos && dailyStatus != 200) return answer(dailyStatus, "{}");
    return answer({{"data", json::array({{{"spend", "3"}}})}});
  };
  testing::AdapterHarness h(http);
  EXPECT_EQ(h.run(MetaAdapter::run, false, {{"adAccount", "12a"}}).failure,
            "Enter your ad account id (the number after act_).");
  EXPECT_TRUE(http.requests().empty());

  EXPECT_EQ(h.run(MetaAdapter::run, true, {{"adAccount", "act_77"}}, "tok").value,
            (json{{"testMessage", "Connected to Acme Ads."}}));
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].url, "https://graph.facebook.com/v23.0/act_77?fields=name,currency");
  EXPECT_EQ(http.requests()[0].headers, (HttpHeaders{{"Authorization", "Bearer tok"}, {"Accept", "application/json"}}));

  account = json::object();
  const SalesOutcome fetched = h.run(MetaAdapter::run, false, {{"adAccount", "77"}});
  ASSERT_TRUE(fetched.good());
  EXPECT_EQ(fetched.value["account"], "act_77");
  EXPECT_EQ(fetched.value["currency"], "GBP");
  EXPECT_EQ(fetched.value["last7"], (json{{"spend", 3.0}}));
  std::vector<std::string> urls;
  for (const auto& r : http.requests()) urls.push_back(r.url);
  const std::string base = "https://graph.facebook.com/v23.0/act_77/insights?fields=";
  EXPECT_EQ(std::vector<std::string>(urls.begin() + 2, urls.end()),
            (std::vector<std::string>{
                base + "spend,impressions,clicks,actions,action_values&date_preset=today",
                base + "spend,impressions,clicks,actions,action_values&date_preset=last_7d",
                base + "spend,impressions,clicks,actions,action_values&date_preset=last_14d&time_increment=1",
                base + "campaign_name,spend,action_values&level=campaign&date_preset=last_7d&limit=25",
            }));

  dailyStatus = 429;
  EXPECT_EQ(h.run(MetaAdapter::run, false, {{"adAccount", "77"}}).failure,
            "Too many requests (429). It will try again later.");
  account = "text";
  EXPECT_EQ(h.run(MetaAdapter::run, false, {{"adAccount", "77"}}).failure, "Unexpected answer from Meta.");
}

}  // namespace
}  // namespace tavix

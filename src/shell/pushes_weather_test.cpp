// The app's weather refreshes: a late answer of an older refresh never
// replaces newer weather, on the page or in the cache, but good weather that
// comes after a newer refresh failed is still shown.

#include <gtest/gtest.h>

#include <cstdio>

#include "integrations/weather.h"
#include "platform/http_fake.h"
#include "tests/shell_harness.h"

namespace tavix {
namespace {

using nlohmann::json;

HttpResponse answer(const json& body) {
  HttpResponse r;
  r.status = 200;
  r.body = body.dump();
  return r;
}

const json kForecast = {{"current", {{"temperature_2m", 9}}}, {"daily", json::object()}};

TEST(WeatherRefresh, AStaleAnswerNeverReplacesANewerOne) {
  struct Case {
    const char* what;
    bool newerFirst;
    bool newerFails;
    std::vector<std::string> shown;  // what the page gets, in order ("offline" for none)
    std::string cached;              // city in the cache ("" for none)
  };
  const Case cases[] = {
      {"in order", false, false, {"Older", "Newer"}, "Newer"},
      {"older answers late", true, false, {"Newer"}, "Newer"},
      {"newer fails, older answers late", true, true, {"offline", "Older"}, "Older"},
  };
  for (const auto& c : cases) {
    testing::ShellHarness h;
    h.setPageReady(true);
    FakeHttp http;
    Http::useForTesting(&http);
    std::remove(Weather::cacheFile().c_str());

    for (const char* placeName : {"Older", "Newer"}) {
      Settings::setCurrent({{"weatherLocation", placeName}});
      h.app->refreshWeather();
      ASSERT_TRUE(http.answerLatest(answer({{"results", {{{"latitude", 1}, {"longitude", 2}, {"name", placeName}}}}})));
      testing::pumpMain();
    }
    ASSERT_EQ(http.requests().size(), 4u) << c.what;  // two geocodings, two forecasts
    h.clearScripts();
    const HttpResponse newer = c.newerFails ? answer(json::array()) : answer(kForecast);
    if (c.newerFirst) {
      ASSERT_TRUE(http.answerLatest(newer));
      testing::pumpMain();
      ASSERT_TRUE(http.answerNext(answer(kForecast)));
    } else {
      ASSERT_TRUE(http.answerNext(answer(kForecast)));
      testing::pumpMain();
      ASSERT_TRUE(http.answerNext(newer));
    }
    h.settle();

    std::vector<std::string> shown;
    for (const auto& m : h.messages()) {
      if (m["type"] != "weather") continue;
      shown.push_back(m["data"].value("offline", false) ? "offline" : m["data"].value("city", "?"));
    }
    EXPECT_EQ(shown, c.shown) << c.what;
    const auto cached = Weather::cached();
    EXPECT_EQ(cached ? cached->value("city", "?") : "", c.cached) << c.what;
    Http::useForTesting(nullptr);
  }
}

}  // namespace
}  // namespace tavix

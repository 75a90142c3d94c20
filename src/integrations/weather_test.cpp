// Weather: naming and record building as pure steps, and whole fetches
// through the real HTTPS client against loopback stand-ins for the services.

#include "integrations/weather.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "tests/https_server.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::HttpsServer;

const json kForecast = {
    {"current",
     {{"temperature_2m", 12.4},
      {"apparent_temperature", 10.1},
      {"relative_humidity_2m", 81},
      {"wind_speed_10m", 19.8},
      {"weather_code", 61},
      {"is_day", 0}}},
    {"daily",
     {{"time", {"2026-03-01", "2026-03-02", "2026-03-03"}},
      {"weather_code", {61, 3, 0}},
      {"temperature_2m_max", {13.0, 11.5}},  // one short
      {"temperature_2m_min", {6.2, 5.0, 4.1}},
      {"precipitation_probability_max", {80, 20, 5}},
      {"wind_speed_10m_max", "n/a"},  // not an array
      {"sunrise", {"2026-03-01T06:49", "2026-03-02T06:47", "2026-03-03T06:45"}},
      {"sunset", {"2026-03-01T17:43", "2026-03-02T17:45", "2026-03-03T17:47"}}}},
    {"hourly", {{"time", {"2026-03-01T00:00", "2026-03-01T01:00"}}, {"precipitation_probability", {40}}}},
};

TEST(WeatherRecord, TakesEveryFieldAndNullsWhatIsMissing) {
  const auto rec = Weather::record(kForecast, "Brighton", "settings", "2026-03-01T08:00:00Z");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->size(), 15u);
  EXPECT_EQ((*rec)["temp"], 12.4);
  EXPECT_EQ((*rec)["isDay"], 0);
  EXPECT_EQ((*rec)["high"], 13.0);
  EXPECT_EQ((*rec)["sunset"], "2026-03-01T17:43");
  EXPECT_EQ((*rec)["city"], "Brighton");
  EXPECT_EQ((*rec)["source"], "settings");
  ASSERT_EQ((*rec)["days"].size(), 3u);
  EXPECT_EQ((*rec)["days"][2], (json{{"date", "2026-03-03"}, {"code", 0}, {"high", nullptr}, {"low", 4.1},
                                     {"rain", 5}, {"wind", nullptr}, {"sunrise", "2026-03-03T06:45"},
                                     {"sunset", "2026-03-03T17:47"}}));
  EXPECT_EQ((*rec)["hourly"], (json{{{"t", "2026-03-01T00:00"}, {"p", 40}, {"mm", nullptr}},
                                    {{"t", "2026-03-01T01:00"}, {"p", nullptr}, {"mm", nullptr}}}));

  json sparse = {{"current", json::object()}, {"daily", json::object()}};
  const auto bare = Weather::record(sparse, "", "ip", "t");
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["isDay"], 1);
  EXPECT_EQ((*bare)["temp"], nullptr);
  EXPECT_EQ((*bare)["days"], json::array());
  EXPECT_EQ((*bare)["hourly"], json::array());

  for (const json& broken : {json{{"daily", json::object()}}, json{{"current", json::object()}, {"daily", 3}}}) {
    EXPECT_FALSE(Weather::record(broken, "", "ip", "t")) << broken;
  }
}

TEST(WeatherRecord, AnEndlessForecastIsCutToTheDaysAndHoursAskedForAndTheCutLogged) {
  json times = json::array(), codes = json::array(), hours = json::array();
  for (int i = 0; i < 100000; ++i) {
    times.push_back("day " + std::to_string(i));
    codes.push_back(i);
    hours.push_back("hour " + std::to_string(i));
  }
  const json answer = {{"current", json::object()},
                       {"daily", {{"time", times}, {"weather_code", codes}}},
                       {"hourly", {{"time", hours}}}};
  const std::size_t logged = JsonText::readFile(logPath()).value_or("").size();
  const auto rec = Weather::record(answer, "", "ip", "t");
  ASSERT_TRUE(rec);
  ASSERT_EQ((*rec)["days"].size(), Weather::maxDays);
  EXPECT_EQ((*rec)["days"].back()["code"], Weather::maxDays - 1) << "the first days are kept";
  ASSERT_EQ((*rec)["hourly"].size(), Weather::maxHours);
  EXPECT_EQ((*rec)["hourly"].back()["t"], "hour " + std::to_string(Weather::maxHours - 1));
  const std::string added = JsonText::readFile(logPath()).value_or("").substr(logged);
  EXPECT_NE(added.find("weather: the forecast has 100000 days; kept the first " + std::to_string(Weather::maxDays)),
            std::string::npos)
      << added;
  EXPECT_NE(added.find("weather: the forecast has 100000 hours; kept the first " + std::to_string(Weather::maxHours)),
            std::string::npos)
      << added;
}

TEST(WeatherRefreshes, TheNewestWeatherDeliveredIsKeptWhateverOrderResultsArriveIn) {
  // Refreshes 1, 2 and 3 start in order; their results arrive as listed:
  // {refresh, delivered weather} -> shown.
  struct Arrival {
    int refresh;
    bool delivered;
    bool shown;
  };
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
  };
  const Case cases[] = {
      {"in order", {{1, true, true}, {2, false, true}, {3, true, true}}},
      {"an older success after a newer failure", {{2, false, true}, {1, true, true}, {3, false, true}}},
      {"an older success after a newer success", {{3, true, true}, {1, true, false}, {2, false, false}}},
      {"an older failure after a newer success", {{2, true, true}, {1, false, false}, {3, false, true}}},
  };
  for (const auto& c : cases) {
    Weather::Refreshes refreshes;
    for (int i = 0; i < 3; ++i) refreshes.begin();
    for (const auto& a : c.arrivals) {
      EXPECT_EQ(refreshes.accept(a.refresh, a.delivered), a.shown) << c.what << ": refresh " << a.refresh;
    }
  }
}

TEST(WeatherPlace, NamesPlacesFromEachService) {
  struct Case {
    const char* what;
    json answer;
    std::optional<std::string> name;  // none: no place
  };
  const Case nominatim[] = {
      {"village wins over town and city",
       json::array({{{"lat", "50.8"}, {"lon", "-0.1"}, {"address", {{"city", "C"}, {"town", "T"}, {"village", "V"}}}}}),
       "V"},
      {"display name: first part without digits",
       json::array({{{"lat", 1}, {"lon", 2}, {"display_name", "BN1 1AA, 12 West St ,  Kings Road, Brighton"}}}),
       "Kings Road"},
      {"nothing usable: the typed text",
       json::array({{{"lat", 1}, {"lon", 2}, {"address", {{"road", "x"}}}, {"display_name", "12, 34"}}}),
       "hove"},
      {"coordinates that are not numbers", json::array({{{"lat", "north"}, {"lon", 2}}}), std::nullopt},
      {"empty answer", json::array(), std::nullopt},
  };
  for (const auto& c : nominatim) {
    const auto place = Weather::placeFromNominatim(c.answer, "  hove ");
    ASSERT_EQ(place.has_value(), c.name.has_value()) << c.what;
    if (place) {
      EXPECT_EQ(place->name, *c.name) << c.what;
    }
  }
  const auto geo = Weather::placeFromGeocoding(
      {{"results", {{{"latitude", 48.8566}, {"longitude", "2.35"}, {"name", "Paris"}}}}}, "paris");
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->lon, 2.35);
  EXPECT_EQ(geo->name, "Paris");
  EXPECT_EQ(Weather::placeFromGeocoding({{"results", {{{"latitude", 1}, {"longitude", 2}}}}}, " Oslo\n")->name,
            "Oslo");
  EXPECT_FALSE(Weather::placeFromGeocoding({{"results", json::array()}}, "x"));
  EXPECT_FALSE(Weather::placeFromGeocoding({{"generationtime_ms", 1}}, "x"));
}

TEST(WeatherPlace, TextIsEncodedAsOneQueryValue) {
  EXPECT_EQ(Weather::queryValue("Brighton & Hove"), "Brighton%20%26%20Hove");
  EXPECT_EQ(Weather::queryValue("a=b+c#d?é"), "a%3Db%2Bc%23d%3F%C3%A9");
  EXPECT_EQ(Weather::forecastURL(48.8566, -2.35)
                .rfind("https://api.open-meteo.com/v1/forecast?latitude=48.8566&longitude=-2.35&current=", 0),
            0u);
}

TEST(WeatherCache, FreshForThreeHours) {
  using namespace std::chrono;
  EXPECT_FALSE(Weather::cached());
  const auto now = system_clock::now();
  struct Case {
    system_clock::duration age;
    bool fresh;
  };
  for (const Case c : {Case{minutes(5), true}, Case{hours(3) - minutes(1), true}, Case{hours(3), false},
                       Case{-hours(1), true}}) {
    const json rec = {{"city", "Leeds"}, {"fetchedAt", iso8601(now - c.age)}, {"days", json::array()}};
    Weather::save(rec);
    const auto back = Weather::cached();
    EXPECT_EQ(back.has_value(), c.fresh) << duration_cast<minutes>(c.age).count();
    if (back) {
      EXPECT_EQ(*back, rec);
    }
  }
  for (const char* text : {"not json", "{\"city\":\"x\"}", "{\"fetchedAt\":\"yesterday\"}"}) {
    std::ofstream(Weather::cacheFile()) << text;
    EXPECT_FALSE(Weather::cached()) << text;
  }
}

class WeatherFetch : public ::testing::Test {
 protected:
  WeatherFetch() : http({server.caFile(), server.connectTo(), 5}) { Http::useForTesting(&http); }
  ~WeatherFetch() override { Http::useForTesting(nullptr); }

  std::optional<json> fetch(std::optional<std::string> place) {
    bool called = false;
    std::optional<json> got;
    Weather::fetch(place, [&](std::optional<json> rec) {
      called = true;
      got = std::move(rec);
    });
    EXPECT_TRUE(MainThread::runUntil([&] { return called; }, std::chrono::seconds(10)));
    return got;
  }

  // "host path" of each request, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.host + " " + r.path);
    return out;
  }

  HttpsServer server{{std::string(Weather::forecastHost), std::string(Weather::geocodingHost),
                      std::string(Weather::nominatimHost), std::string(Weather::ipHost)}};
  CurlHttp http;
};

const std::string kForecastPath =
    "/v1/forecast?latitude=50.82&longitude=-0.14&current=temperature_2m,apparent_temperature,relative_humidity_2m,"
    "wind_speed_10m,weather_code,is_day&daily=weather_code,temperature_2m_max,temperature_2m_min,"
    "precipitation_probability_max,wind_speed_10m_max,sunrise,sunset&hourly=precipitation_probability,"
    "precipitation&timezone=auto&forecast_days=7";

TEST_F(WeatherFetch, FallsBackThroughTheServicesWithExactRequests) {
  struct Case {
    const char* what;
    std::optional<std::string> place;
    json geocoding, nominatim, ip;
    bool forecastOk;
    std::vector<std::string> lines;
    std::optional<std::string> city, source;  // none: no record
  };
  const json brighton = {{"results", {{{"latitude", 50.82}, {"longitude", -0.14}, {"name", "Brighton and Hove"}}}}};
  const json hoveOnly = json::array({{{"lat", "50.82"}, {"lon", "-0.14"}, {"address", {{"town", "Hove"}}}}});
  const json ip = {{"latitude", "50.82"}, {"longitude", -0.14}};
  const std::string geoLine =
      "geocoding-api.open-meteo.com /v1/search?name=Brighton%20%26%20Hove&count=1&language=en&format=json";
  const std::string nomLine =
      "nominatim.openstreetmap.org /search?q=Brighton%20%26%20Hove&format=json&limit=1&addressdetails=1";
  const std::string ipLine = "get.geojs.io /v1/ip/geo.json";
  const std::string fcLine = "api.open-meteo.com " + kForecastPath;
  const Case cases[] = {
      {"geocoded", " Brighton & Hove\n", brighton, {}, {}, true, {geoLine, fcLine}, "Brighton and Hove", "settings"},
      {"nominatim knows it", "Brighton & Hove", json::object(), hoveOnly, {}, true, {geoLine, nomLine, fcLine},
       "Hove", "settings"},
      {"nobody knows it", "Brighton & Hove", {{"results", json::array()}}, json::array(), ip, true,
       {geoLine, nomLine, ipLine, fcLine}, "", "ip"},
      {"blank place", "  ", {}, {}, ip, true, {ipLine, fcLine}, "", "ip"},
      {"failed forecast is final", "Brighton & Hove", brighton, {}, ip, false, {geoLine, fcLine}, {}, {}},
      {"ip without coordinates", std::nullopt, {}, {}, {{"city", "Leeds"}}, true, {ipLine}, {}, {}},
  };
  for (const auto& c : cases) {
    HttpsServer each{{std::string(Weather::forecastHost), std::string(Weather::geocodingHost),
                      std::string(Weather::nominatimHost), std::string(Weather::ipHost)}};
    CurlHttp client({each.caFile(), each.connectTo(), 5});
    Http::useForTesting(&client);
    each.setHandler([&](const HttpsServer::Request& r) {
      HttpsServer::Reply reply;
      if (r.host == Weather::geocodingHost) reply.body = c.geocoding.dump();
      if (r.host == Weather::nominatimHost) reply.body = c.nominatim.dump();
      if (r.host == Weather::ipHost) reply.body = c.ip.dump();
      if (r.host == Weather::forecastHost) {
        reply.status = c.forecastOk ? 200 : 500;
        reply.body = c.forecastOk ? kForecast.dump() : "<html>busy</html>";
      }
      return reply;
    });
    bool called = false;
    std::optional<json> got;
    Weather::fetch(c.place, [&](std::optional<json> rec) {
      called = true;
      got = std::move(rec);
    });
    ASSERT_TRUE(MainThread::runUntil([&] { return called; }, std::chrono::seconds(10))) << c.what;
    std::vector<std::string> seen;
    for (const auto& r : each.requests()) {
      seen.push_back(r.host + " " + r.path);
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.header("User-Agent").value_or(""),
                r.host == Weather::nominatimHost ? "Vendrel Dideruvod (weather)" : "Vendrel Dideruvod")
          << c.what;
    }
    EXPECT_EQ(seen, c.lines) << c.what;
    ASSERT_EQ(got.has_value(), c.city.has_value()) << c.what;
    if (got) {
      EXPECT_EQ((*got)["city"], *c.city) << c.what;
      EXPECT_EQ((*got)["source"], *c.source) << c.what;
      EXPECT_EQ((*got)["temp"], 12.4);
      EXPECT_TRUE(parseIso8601((*got)["fetchedAt"].get<std::string>())) << c.what;
    }
  }
  Http::useForTesting(&http);
}

TEST_F(WeatherFetch, AnAnswerOfTheWrongKindGivesNothing) {
  server.setHandler([](const HttpsServer::Request&) {
    HttpsServer::Reply reply;
    reply.body = "[1, 2]";  // an array where an object is wanted
    return reply;
  });
  EXPECT_FALSE(fetch(std::nullopt));
  EXPECT_EQ(lines(), (std::vector<std::string>{"get.geojs.io /v1/ip/geo.json"}));
}

}  // namespace
}  // namespace tavix

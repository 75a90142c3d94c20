#include "integrations/weather.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "core/config.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/http.h"

namespace tavix::Weather {

using nlohmann::json;

namespace {

using Done = std::function<void(std::optional<json>)>;

std::string https(std::string_view host, std::string_view pathAndQuery) {
  return "https://" + std::string(host) + std::string(pathAndQuery);
}

// The shortest decimal text that reads back as the same double.
std::string shortest(double v) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// GETs a JSON document; delivers it when it parses as the wanted kind
// (whatever the status), else none.
void getJSON(const std::string& url, bool wantArray, std::string userAgent, Done done) {
  HttpRequest request;
  request.url = url;
  request.timeoutSeconds = requestTimeout;
  request.headers = {{"User-Agent", std::move(userAgent)}};
  Http::shared().send(std::move(request), [wantArray, done = std::move(done)](const HttpResponse& response) {
    std::optional<json> doc;
    if (response.error.empty()) doc = JsonText::parseDocument(response.body);
    if (doc && wantArray) {
      bool objects = doc->is_array();
      if (objects) {
        for (const auto& item : *doc) objects = objects && item.is_object();
      }
      if (!objects) doc.reset();
    } else if (doc && !doc->is_object()) {
      doc.reset();
    }
    done(std::move(doc));
  });
}

std::string agent() { return std::string(Config::appName); }

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Element i of the array at key, or null.
json at(const json& object, const char* key, std::size_t i) {
  const json* array = member(object, key);
  if (!array || !array->is_array() || i >= array->size()) return nullptr;
  return (*array)[i];
}

json valueOr(const json& object, const char* key) {
  const json* v = member(object, key);
  return v ? *v : json(nullptr);
}

bool allStrings(const json* array) {
  return array && array->is_array() &&
         std::all_of(array->begin(), array->end(), [](const json& v) { return v.is_string(); });
}

bool hasDigit(std::string_view text) {
  for (char c : text) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

std::string trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

void forecast(const Place& place, const std::string& source, Done done) {
  getJSON(forecastURL(place.lat, place.lon), false, agent(),
          [city = place.name, source, done = std::move(done)](std::optional<json> answer) {
            done(answer ? record(*answer, city, source, iso8601Now()) : std::nullopt);
          });
}

void byIP(Done done) {
  getJSON(https(ipHost, "/v1/ip/geo.json"), false, agent(), [done = std::move(done)](std::optional<json> answer) {
    const auto lat = answer ? number(member(*answer, "latitude")) : std::nullopt;
    const auto lon = answer ? number(member(*answer, "longitude")) : std::nullopt;
    if (!lat || !lon) return done(std::nullopt);
    const json* city = member(*answer, "city");
    forecast({*lat, *lon, city && city->is_string() ? city->get<std::string>() : ""}, "ip", std::move(done));
  });
}

void geocode(const std::string& typed, std::function<void(std::optional<Place>)> done) {
  getJSON(geocodingURL(typed), false, agent(), [typed, done = std::move(done)](std::optional<json> answer) mutable {
    if (answer) {
      if (auto place = placeFromGeocoding(*answer, typed)) return done(place);
    }
    getJSON(nominatimURL(typed), true, agent() + " (weather)",
            [typed, done = std::move(done)](std::optional<json> found) {
              done(found ? placeFromNominatim(*found, typed) : std::nullopt);
            });
  });
}

}  // namespace

std::string queryValue(std::string_view text) { return Text::percentEncode(text, "-._~"); }

std::string geocodingURL(const std::string& place) {
  return https(geocodingHost, "/v1/search?name=" + queryValue(place) + "&count=1&language=en&format=json");
}

std::string nominatimURL(const std::string& place) {
  return https(nominatimHost, "/search?q=" + queryValue(place) + "&format=json&limit=1&addressdetails=1");
}

std::string forecastURL(double lat, double lon) {
  return https(forecastHost, "/v1/forecast?latitude=" + shortest(lat) + "&longitude=" + shortest(lon) +
                                 "&current=temperature_2m,apparent_temperature,relative_humidity_2m,wind_speed_10m,"
                                 "weather_code,is_day"
                                 "&daily=weather_code,temperature_2m_max,temperature_2m_min,"
                                 "precipitation_probability_max,wind_speed_10m_max,sunrise,sunset"
                                 "&hourly=precipitation_probability,precipitation&timezone=auto&forecast_days=7");
}

std::optional<Place> placeFromGeocoding(const json& answer, const std::string& typed) {
  const json* results = member(answer, "results");
  if (!results || !results->is_array() || results->empty() || !(*results)[0].is_object()) return std::nullopt;
  const json& first = (*results)[0];
  const auto lat = number(member(first, "latitude"));
  const auto lon = number(member(first, "longitude"));
  if (!lat || !lon) return std::nullopt;
  const json* name = member(first, "name");
  return Place{*lat, *lon, name && name->is_string() ? name->get<std::string>() : Text::trim(typed)};
}

std::optional<Place> placeFromNominatim(const json& answer, const std::string& typed) {
  if (!answer.is_array() || answer.empty() || !answer[0].is_object()) return std::nullopt;
  const json& first = answer[0];
  const auto lat = number(member(first, "lat"));
  const auto lon = number(member(first, "lon"));
  if (!lat || !lon) return std::nullopt;
  std::optional<std::string> name;
  if (const json* address = member(first, "address"); address && address->is_object()) {
    for (const char* key : {"village", "town", "city", "hamlet", "suburb", "municipality"}) {
      const json* v = member(*address, key);
      if (v && v->is_string()) {
        name = v->get<std::string>();
        break;
      }
    }
  }
  if (const json* display = member(first, "display_name"); !name && display && display->is_string()) {
    const std::string text = display->get<std::string>();
    std::size_t from = 0;
    while (!name && from <= text.size()) {
      auto comma = text.find(',', from);
      if (comma == std::string::npos) comma = text.size();
      const std::string part = trimBlanks(std::string_view(text).substr(from, comma - from));
      if (!part.empty() && !hasDigit(part)) name = part;
      from = comma + 1;
    }
  }
  return Place{*lat, *lon, name.value_or(Text::trim(typed))};
}

std::optional<json> record(const json& answer, const std::string& city, const std::string& source,
                           const std::string& fetchedAt) {
  const json* current = member(answer, "current");
  const json* daily = member(answer, "daily");
  if (!current || !current->is_object() || !daily || !daily->is_object()) return std::nullopt;

  json days = json::array();
  if (const json* times = member(*daily, "time"); allStrings(times)) {
    if (times->size() > maxDays) {
      log("weather: the forecast has " + std::to_string(times->size()) + " days; kept the first " +
          std::to_string(maxDays));
    }
    for (std::size_t i = 0; i < std::min(times->size(), maxDays); ++i) {
      days.push_back({{"date", (*times)[i]},
                      {"code", at(*daily, "weather_code", i)},
                      {"high", at(*daily, "temperature_2m_max", i)},
                      {"low", at(*daily, "temperature_2m_min", i)},
                      {"rain", at(*daily, "precipitation_probability_max", i)},
                      {"wind", at(*daily, "wind_speed_10m_max", i)},
                      {"sunrise", at(*daily, "sunrise", i)},
                      {"sunset", at(*daily, "sunset", i)}});
    }
  }
  json hours = json::array();
  if (const json* hourly = member(answer, "hourly"); hourly && hourly->is_object()) {
    if (const json* times = member(*hourly, "time"); allStrings(times)) {
      if (times->size() > maxHours) {
        log("weather: the forecast has " + std::to_string(times->size()) + " hours; kept the first " +
            std::to_string(maxHours));
      }
      for (std::size_t i = 0; i < std::min(times->size(), maxHours); ++i) {
        hours.push_back({{"t", (*times)[i]},
                         {"p", at(*hourly, "precipitation_probability", i)},
                         {"mm", at(*hourly, "precipitation", i)}});
      }
    }
  }
  const json* isDay = member(*current, "is_day");
  return json{{"city", city},
              {"temp", valueOr(*current, "temperature_2m")},
              {"code", valueOr(*current, "weather_code")},
              {"isDay", isDay ? *isDay : json(1)},
              {"feels", valueOr(*current, "apparent_temperature")},
              {"humidity", valueOr(*current, "relative_humidity_2m")},
              {"wind", valueOr(*current, "wind_speed_10m")},
              {"fetchedAt", fetchedAt},
              {"high", at(*daily, "temperature_2m_max", 0)},
              {"low", at(*daily, "temperature_2m_min", 0)},
              {"rain", at(*daily, "precipitation_probability_max", 0)},
              {"sunset", at(*daily, "sunset", 0)},
              {"days", days},
              {"hourly", hours},
              {"source", source}};
}

void fetch(const std::optional<std::string>& location, const std::function<void(std::optional<json>)>& done) {
  const std::string typed = Text::trim(location.value_or(""));
  if (typed.empty()) return byIP(done);
  geocode(typed, [done](std::optional<Place> place) {
    if (place) {
      forecast(*place, "settings", done);
    } else {
      byIP(done);
    }
  });
}

std::string cacheFile() { return Config::supportDir() + "/weather.json"; }

void save(const json& record) {
  try {
    AtomicFile::write(cacheFile(), record.dump(2, ' ', false, json::error_handler_t::replace));
  } catch (const std::exception&) {
    // The cache is a convenience; the next good fetch writes it again.
  }
}

std::optional<json> cached() {
  const auto text = JsonText::readFile(cacheFile());
  if (!text) return std::nullopt;
  auto doc = JsonText::parseObject(*text);
  if (!doc) return std::nullopt;
  const json* stamp = member(*doc, "fetchedAt");
  if (!stamp || !stamp->is_string()) return std::nullopt;
  const auto at = parseIso8601(stamp->get<std::string>());
  if (!at) return std::nullopt;
  const auto age = std::chrono::duration<double>(std::chrono::system_clock::now() - *at).count();
  if (age >= maxAge) return std::nullopt;
  return doc;
}

}  // namespace tavix::Weather

#pragma once
// Weather for the place in the settings, or for where the machine is: the
// place is geocoded (Open-Meteo, then Nominatim), else taken from the
// machine's public address, and the forecast comes from Open-Meteo. The last
// good record is cached in the support folder for three hours.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::Weather {

inline constexpr std::string_view forecastHost = "api.open-meteo.com";
inline constexpr std::string_view geocodingHost = "geocoding-api.open-meteo.com";
inline constexpr std::string_view nominatimHost = "nominatim.openstreetmap.org";
inline constexpr std::string_view ipHost = "get.geojs.io";
inline constexpr double maxAge = 10800;  // seconds a cached record stays usable
inline constexpr double requestTimeout = 15;
// The days the forecast asks for, and the most days and hours a record keeps
// (a longer answer is cut, and the cut logged).
inline constexpr std::size_t forecastDays = 7;
inline constexpr std::size_t maxDays = forecastDays;
inline constexpr std::size_t maxHours = forecastDays * 24;

// Calls done exactly once, on the main thread, with the weather record or none.
void fetch(const std::optional<std::string>& location,
           const std::function<void(std::optional<nlohmann::json>)>& done);
// The cached record when it is less than three hours old.
std::optional<nlohmann::json> cached();
// Writes the cache file; a failure is ignored.
void save(const nlohmann::json& record);
// <support folder>/weather.json
std::string cacheFile();

struct Place {
  double lat = 0;
  double lon = 0;
  std::string name;
};

// The pure steps of a fetch.
// Text as a query value: everything but letters, digits and "-._~" encoded.
std::string queryValue(std::string_view text);
std::string geocodingURL(const std::string& place);
std::string nominatimURL(const std::string& place);
std::string forecastURL(double lat, double lon);
// The first result of Open-Meteo's geocoding answer.
std::optional<Place> placeFromGeocoding(const nlohmann::json& answer, const std::string& typed);
// The first object of Nominatim's answer, named from its address.
std::optional<Place> placeFromNominatim(const nlohmann::json& answer, const std::string& typed);
// The weather record of a forecast answer; none without "current" and "daily".
std::optional<nlohmann::json> record(const nlohmann::json& answer, const std::string& city, const std::string& source,
                                     const std::string& fetchedAt);

// Refreshes may overlap: each is tagged in order. A result is shown unless
// a newer refresh has already delivered weather: a failure never hides good
// weather that a refresh started before it brings later.
class Refreshes {
 public:
  std::uint64_t begin() { return ++started_; }
  // True when the result of `tag` (`delivered`: it brought a record) may be
  // shown (and a record cached).
  bool accept(std::uint64_t tag, bool delivered) {
    if (tag < newestDelivered_) return false;
    if (delivered) newestDelivered_ = tag;
    return true;
  }

 private:
  std::uint64_t started_ = 0;
  std::uint64_t newestDelivered_ = 0;
};

}  // namespace tavix::Weather

#include "sources/sales/sales_number.h"

#include <cmath>

#include "core/number.h"

namespace tavix::SalesNumber {

std::optional<double> num(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  return num(*value);
}

std::optional<double> num(const nlohmann::json& value) {
  std::optional<double> n;
  if (value.is_number()) {
    n = value.get<double>();
  } else if (value.is_string()) {
    n = parseDouble(value.get_ref<const std::string&>());
  }
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

double round(double value, int decimals) {
  const double scale = decimals == 2 ? 100.0 : 1.0;
  return std::round(value * scale) / scale;  // std::round: half away from zero
}

std::optional<std::int64_t> integer(const nlohmann::json* value) {
  const auto n = num(value);
  if (!n) return std::nullopt;
  return toInt64(std::round(*n));
}

namespace {
std::optional<double> finite(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}
}  // namespace

std::optional<double> money(const nlohmann::json* value) {
  const auto n = num(value);
  if (!n) return std::nullopt;
  return finite(round(*n, 2));
}

std::optional<double> pounds(const nlohmann::json* value) {
  const auto n = num(value);
  if (!n) return std::nullopt;
  return finite(std::round(*n) / 100.0);
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const auto* m = member(object, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

const nlohmann::json* object(const nlohmann::json& object, const char* key) {
  const auto* m = member(object, key);
  return m && m->is_object() ? m : nullptr;
}

void put(nlohmann::json& into, const std::string& key, const std::optional<double>& value) {
  if (value) into[key] = *value;
}

void put(nlohmann::json& into, const std::string& key, const std::optional<std::int64_t>& value) {
  if (value) into[key] = *value;
}

nlohmann::json window(const nlohmann::json* w, const char* grossKey, const char* netKey,
                      std::optional<double> (*amount)(const nlohmann::json*)) {
  nlohmann::json out = nlohmann::json::object();
  if (!w || !w->is_object()) return out;
  put(out, "orders", integer(member(*w, "orders")));
  put(out, "units", integer(member(*w, "units")));
  put(out, "gross", amount(member(*w, grossKey)));
  put(out, "net", amount(member(*w, netKey)));
  return out;
}

std::string lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace tavix::SalesNumber

#include "core/payload.h"

#include "core/number.h"
#include "core/text.h"

namespace tavix {

const nlohmann::json* Payload::find(const char* key) const {
  if (!message_.is_object()) return nullptr;
  auto it = message_.find(key);
  return it == message_.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> Payload::string(const char* key) const {
  const auto* v = find(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> Payload::trimmed(const char* key) const {
  auto s = string(key);
  if (!s) return std::nullopt;
  std::string t = Text::trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> Payload::required(const char* key) const {
  auto s = string(key);
  if (!s || Text::trim(*s).empty()) return std::nullopt;
  return s;
}

std::optional<bool> Payload::boolean(const char* key) const {
  const auto* v = find(key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> Payload::integer(const char* key) const {
  const auto* v = find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return tavix::integer(*v);
}

std::optional<nlohmann::json> Payload::object(const char* key) const {
  const auto* v = find(key);
  if (v && v->is_object()) return *v;
  return std::nullopt;
}

std::optional<nlohmann::json> Payload::array(const char* key) const {
  const auto* v = find(key);
  if (v && v->is_array()) return *v;
  return std::nullopt;
}

std::optional<nlohmann::json> Payload::objects(const char* key) const {
  auto a = array(key);
  if (!a) return std::nullopt;
  for (const auto& e : *a) {
    if (!e.is_object()) return std::nullopt;
  }
  return a;
}

std::vector<std::string> Payload::ids(const char* key) const {
  std::vector<std::string> out;
  if (auto a = array(key)) {
    for (const auto& e : *a) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

}  // namespace tavix

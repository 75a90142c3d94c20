#include "core/json_text.h"

namespace tavix::JsonText {

using json = nlohmann::json;

std::string pretty(const json& value, std::size_t expected) {
  std::string out;
  out.reserve(expected);
  nlohmann::detail::serializer<json> dump(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace);
  dump.dump(value, true, false, 2);
  return out;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<json> parseDocument(std::string_view text, std::string* reason) {
  try {
    json parsed = parse(text);
    if (parsed.is_object() || parsed.is_array()) return parsed;
    if (reason) *reason = "not a JSON object or array";
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
  }
  return std::nullopt;
}

std::optional<json> parseObject(std::string_view text, std::string* reason) {
  auto parsed = parseDocument(text, reason);
  if (parsed && !parsed->is_object()) {
    if (reason) *reason = "not a JSON object";
    return std::nullopt;
  }
  return parsed;
}

}  // namespace tavix::JsonText

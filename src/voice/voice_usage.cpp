#include "voice/voice_usage.h"

#include "core/json_text.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "core/iso_time.h"
#include "core/text.h"

namespace tavix::VoiceUsage {
namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Any JSON number by its whole part; anything else counts as 0.
std::int64_t whole(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_number()) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  const double d = v->get<double>();
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(d);
}

// part / whole as a percentage with one decimal, halves away from zero.
double percent(std::int64_t part, std::int64_t limit) {
  if (limit < 1) return 0;
  return std::round(static_cast<double>(part) / static_cast<double>(limit) * 1000.0) / 10.0;
}

std::string resetDate(std::int64_t unix) {
  if (unix <= 0) return "";
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8("d MMM yyyy"), icu::Locale("en", "GB"), status);
  if (U_FAILURE(status)) return "";
  icu::UnicodeString out;
  format.format(static_cast<UDate>(unix) * 1000.0, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

// The shortest decimal that reads back, always with a fraction (42.5, 100.0).
std::string decimal(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

json noKey() { return {{"hasKey", false}}; }

json failure(const std::string& reason) {
  return {{"hasKey", true}, {"error", "Unable to load usage (" + reason + ")"}};
}

std::optional<std::string> problem(const HttpResponse& response) {
  if (!response.error.empty() || response.status == 0) {
    return response.error.empty() ? std::string("no answer") : response.error;
  }
  const std::string http = "HTTP " + std::to_string(response.status);
  if (response.status < 200 || response.status > 299 || response.body.empty()) return http;
  if (!JsonText::parseObject(response.body)) return http;
  return std::nullopt;
}

std::string title(const json* value, const std::string& fallback) {
  std::string text = value && value->is_string() ? Text::trim(value->get<std::string>()) : "";
  if (text.empty()) return fallback;
  std::replace(text.begin(), text.end(), '_', ' ');
  // Each word: first letter upper case, the rest lower case.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toTitle(nullptr, icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

json parse(const json& answer, std::chrono::system_clock::time_point now) {
  const std::int64_t used = whole(answer, "character_count");
  const std::int64_t limit = whole(answer, "character_limit");
  const std::int64_t remaining = std::max<std::int64_t>(0, limit - used);
  const std::int64_t reset = whole(answer, "next_character_count_reset_unix");
  const std::int64_t voiceLimit = whole(answer, "voice_limit");
  const std::int64_t slots = whole(answer, "voice_slots_used");
  return {
      {"hasKey", true},
      {"characterCount", used},
      {"character_count", used},
      {"characterLimit", limit},
      {"character_limit", limit},
      {"remaining", remaining},
      {"percentRemaining", percent(remaining, limit)},
      {"percentUsed", percent(used, limit)},
      {"tier", title(member(answer, "tier"), "Standard")},
      {"status", title(member(answer, "status"), "Active")},
      {"nextResetUnix", reset},
      {"next_character_count_reset_unix", reset},
      {"nextResetDate", resetDate(reset)},
      {"voiceLimit", voiceLimit},
      {"voice_limit", voiceLimit},
      {"voiceSlotsUsed", slots},
      {"voice_slots_used", slots},
      {"estimatedMinutesRemaining", static_cast<std::int64_t>(std::round(static_cast<double>(remaining) / 1000.0))},
      {"fetchedAt", iso8601(now)},
  };
}

std::string logLine(const json& usage) {
  return "voice: ElevenLabs usage " + usage.value("remaining", json(0)).dump() + " / " +
         usage.value("characterLimit", json(0)).dump() + " credits remaining (" +
         decimal(usage.value("percentRemaining", 0.0)) + "%, tier=" + usage.value("tier", "") +
         ", resets=" + usage.value("nextResetDate", "") + ")";
}

}  // namespace tavix::VoiceUsage

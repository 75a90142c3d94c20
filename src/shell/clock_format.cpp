#include "shell/clock_format.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace tavix::ClockFormat {
namespace {

bool isCLocale(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

// The POSIX name of the time locale. After setlocale(LC_ALL, "") the C
// library knows it; before that (or when the named locale is not installed,
// which ICU does not need) the environment says what the user chose.
std::string posixTimeLocale() {
  const char* current = std::setlocale(LC_TIME, nullptr);
  if (current && !isCLocale(current)) return current;
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return "C";
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString format(const char* pattern, const icu::Locale& locale, const std::string& zone, TimePoint t) {
  // A formatter loads its locale's data when built; the clock formats every
  // second, so each (pattern, locale, zone) keeps its own. None is kept for
  // one that failed.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
  std::lock_guard lock(mutex);
  auto& formatter = formatters[std::string(pattern) + '\n' + locale.getName() + '\n' + zone];
  if (!formatter) {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), locale, status);
    if (U_FAILURE(status)) return {};
    made->adoptTimeZone(zone.empty() ? icu::TimeZone::createDefault()
                                     : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    formatter = std::move(made);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  icu::UnicodeString out;
  formatter->format(static_cast<UDate>(ms), out);
  return out;
}

}  // namespace

std::string userLocale() {
  std::string name = posixTimeLocale();
  // "de_DE.UTF-8@euro" -> "de_DE"
  name = name.substr(0, name.find_first_of(".@"));
  if (isCLocale(name)) return "en_US_POSIX";
  return name;
}

bool uses12h() { return uses12h(userLocale()); }

bool uses12h(const std::string& locale) {
  // Building a pattern generator loads a good deal of locale data; the clock
  // asks every second, so each locale's answer is kept.
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  std::lock_guard lock(mutex);
  if (const auto it = known.find(locale); it != known.end()) return it->second;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icu::Locale(locale.c_str()), status));
  bool twelve = false;
  if (U_SUCCESS(status)) {
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("j"), status);
    twelve = U_SUCCESS(status) && pattern.indexOf(u'a') >= 0;
  }
  known[locale] = twelve;
  return twelve;
}

Parts parts(TimePoint t) { return parts(t, userLocale(), ""); }

Parts parts(TimePoint t, const std::string& locale, const std::string& zone) {
  const icu::Locale loc(locale.c_str());
  if (!uses12h(locale)) return {toUtf8(format("HH:mm", loc, zone, t)), ""};
  icu::UnicodeString ampm = format("a", loc, zone, t);
  ampm.toUpper(icu::Locale::getRoot());
  ampm.findAndReplace(icu::UnicodeString(u"."), icu::UnicodeString());
  return {toUtf8(format("h:mm", loc, zone, t)), toUtf8(ampm)};
}

std::string dayLine(TimePoint t) { return dayLine(t, ""); }

std::string dayLine(TimePoint t, const std::string& zone) {
  icu::UnicodeString line = format("EEE dd MMM yyyy", icu::Locale("en_GB"), zone, t);
  line.toUpper(icu::Locale::getRoot());
  return toUtf8(line);
}

}  // namespace tavix::ClockFormat

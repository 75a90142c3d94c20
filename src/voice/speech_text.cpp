#include "voice/speech_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "core/text.h"

namespace tavix {
namespace {

struct Rule {
  bool regex;
  const char* find;
  const char* replace;
};

// Applied in this order, each over the whole text.
constexpr Rule kRules[] = {
    {true, R"((?m)^\s*#{1,6}\s*)", ""},                     // heading marks
    {true, R"((?m)^\s*[-•*]\s+)", ""},                      // list bullets
    {false, "**", ""},
    {false, "__", ""},
    {false, "`", ""},
    {false, "Yselva", "Tavix"},
    {false, "Iselva", "Tavix"},
    {false, "K&P", "Kettle and Pine"},
    {true, R"((?i)\bQX4\b)", "Q X 4"},
    {true, R"((?i)\bROAS\b)", "return on ad spend"},
    {true, R"((?i)\bAOV\b)", "average order value"},
    {true, R"((?<=\d),(?=\d{3}\b))", ""},                   // thousands separators
    {true, R"(£0\.00?\b)", "zero pounds"},
    {true, R"(£0\b(?!\.))", "zero pounds"},
    {true, R"(£0\.0([1-9])\b)", "$1 pence"},
    {true, R"(£0\.([1-9]\d)\b)", "$1 pence"},
    {true, R"(£0\.([1-9])\b)", "$10 pence"},              // £0.5: 50 pence
    {true, R"(£(\d+)\.00?\b)", "$1 pounds"},
    {true, R"(£(\d+)\.([0-9]{2})\b)", "$1 pounds $2"},
    {true, R"(£(\d+)\.([0-9])\b)", "$1 pounds $20"},      // £12.5: 12 pounds 50
    {true, R"(£(\d+)\b)", "$1 pounds"},
    {true, R"((?<![\d.])\b0(?:\.0+)?\s*[x×]\b)", "zero times"},  // a zero of its own, not the 0 of 2.0x
    {true, R"((\d+(?:\.\d+)?)\s*[x×]\b)", "$1 times"},
    {true, R"((-?\d+)\s*°C\b)", "$1 degrees Celsius"},
    {true, R"((-?\d+)\s*°F\b)", "$1 degrees Fahrenheit"},
    {true, R"((-?\d+)\s*°)", "$1 degrees"},
    {true, R"((\d{1,2}:\d{2})\s*[–—-]\s*(\d{1,2}:\d{2}))", "$1 to $2"},
    {true, R"(\s+)", " "},
};

struct Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;  // regex rules only
  icu::UnicodeString find, replace;
};

const std::vector<Compiled>& compiled() {
  static const std::vector<Compiled> rules = [] {
    std::vector<Compiled> out;
    for (const Rule& rule : kRules) {
      Compiled c{nullptr, icu::UnicodeString::fromUTF8(rule.find), icu::UnicodeString::fromUTF8(rule.replace)};
      if (rule.regex) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse;
        c.pattern.reset(icu::RegexPattern::compile(c.find, parse, status));
        if (U_FAILURE(status)) c.pattern.reset();
      }
      out.push_back(std::move(c));
    }
    return out;
  }();
  return rules;
}

}  // namespace

std::string sanitizeForSpeech(std::string_view input) {
  const std::string trimmed = Text::trim(input);
  if (trimmed.empty()) return trimmed;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(trimmed);
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    const Compiled& rule = compiled()[i];
    if (!kRules[i].regex) {
      text.findAndReplace(rule.find, rule.replace);
      continue;
    }
    if (!rule.pattern) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(rule.pattern->matcher(text, status));
    if (U_FAILURE(status)) continue;
    icu::UnicodeString out = m->replaceAll(rule.replace, status);
    if (U_SUCCESS(status)) text = out;
  }
  std::string result;
  text.toUTF8String(result);
  return Text::trim(result);
}

}  // namespace tavix

#include "voice/speech_text.h"

#include <optional>
#include <vector>

#include "core/text.h"
#include "voice/regex_replace.h"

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

// The regex rules compiled once, in the table's order (none for plain rules).
const std::vector<std::optional<RegexReplace>>& compiled() {
  static const auto rules = [] {
    std::vector<std::optional<RegexReplace>> out;
    for (const Rule& rule : kRules) {
      if (rule.regex) {
        out.emplace_back(std::in_place, rule.find);
      } else {
        out.emplace_back();
      }
    }
    return out;
  }();
  return rules;
}

}  // namespace

std::string sanitizeForSpeech(std::string_view input) {
  std::string text = Text::trim(input);
  if (text.empty()) return text;
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    if (const auto& regex = compiled()[i]) {
      text = regex->apply(text, kRules[i].replace);
      continue;
    }
    const std::string_view find = kRules[i].find, with = kRules[i].replace;
    for (std::size_t at = 0; (at = text.find(find, at)) != std::string::npos; at += with.size()) {
      text.replace(at, find.size(), with);
    }
  }
  return Text::trim(text);
}

}  // namespace tavix

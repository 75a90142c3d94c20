#include "voice/speech_text.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/graphemes.h"
#include "core/log.h"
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

std::optional<std::string> cutForSpeech(std::string_view text, std::size_t maxChars) {
  const std::string kept = Graphemes::prefix(text, maxChars);
  if (kept.size() == text.size()) return std::nullopt;
  // The sentence ends are those of the whole text, so the character after
  // the cut decides whether the cut itself is one.
  const icu::UnicodeString whole =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const int32_t limit =
      icu::UnicodeString::fromUTF8(icu::StringPiece(kept.data(), static_cast<int32_t>(kept.size()))).length();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> sentences(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !sentences) return Text::trim(kept);
  sentences->setText(whole);
  const int32_t end = sentences->isBoundary(limit) ? limit : sentences->preceding(limit);
  if (end == icu::BreakIterator::DONE || end <= 0) return Text::trim(kept);
  std::string out;
  whole.tempSubString(0, end).toUTF8String(out);
  return Text::trim(out);
}

std::string speechRequestText(const std::string& trimmed) {
  std::string spoken = sanitizeForSpeech(trimmed);
  if (spoken.empty()) spoken = trimmed;
  if (auto cut = cutForSpeech(spoken)) {
    log("voice: speech text cut to " + std::to_string(Graphemes::count(*cut)) + " of " +
        std::to_string(Graphemes::count(spoken)) + " chars at a sentence end");
    spoken = std::move(*cut);
  }
  return spoken;
}

}  // namespace tavix

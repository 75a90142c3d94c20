#include "voice/speech_text.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(SpeechText, ReadsMarkdownMoneyAndFiguresAloud) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"**Sales** today: £1,234.50, ROAS 3.2x, 18°C",
       "Sales today: 1234 pounds 50, return on ad spend 3.2 times, 18 degrees Celsius"},
      {"£0 and £0.00", "zero pounds and zero pounds"},
      {"£0.05 or £0.50", "5 pence or 50 pence"},
      {"£0.5", "50 pence"},
      {"£12.5", "12 pounds 50"},
      {"£12.00 or £12", "12 pounds or 12 pounds"},
      {"0x and 0.0 x", "zero times and zero times"},
      {"2.5x", "2.5 times"},
      {"ROAS 2.0x", "return on ad spend 2.0 times"},
      {"10x", "10 times"},
      {"-3° outside", "-3 degrees outside"},
      {"75°F", "75 degrees Fahrenheit"},
      {"09:00–10:30", "09:00 to 10:30"},
      {"9:00 - 9:30", "9:00 to 9:30"},
      {"- first\n### Heading\n* second", "first Heading second"},
      {"• bullet", "bullet"},
      {"`code` and __under__", "code and under"},
      {"Yselva, Iselva and K&P", "Tavix, Tavix and Kettle and Pine"},
      {"qx4 aov", "Q X 4 average order value"},
      {"  lots   of\n\nspace  ", "lots of space"},
      {"**", ""},
      {"", ""},
      {"1,2345 stays", "1,2345 stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeForSpeech(c.in), c.out) << c.in;
}

TEST(SpeechText, LongTextsAreCutAtASentenceEnd) {
  const struct {
    const char* what;
    std::string text;
    std::size_t limit;
    std::optional<std::string> cut;
  } cases[] = {
      {"fits", "One. Two.", 9, std::nullopt},
      {"the last whole sentence", "One. Two. Three.", 12, "One. Two."},
      {"a cut that falls on a sentence end", "One. Two. Three.", 10, "One. Two."},
      {"questions and exclamations", "Why? Because! And then some more", 20, "Why? Because!"},
      {"no sentence end before the limit", "abcdefghij", 4, "abcd"},
      {"characters, not bytes", "\u00c9t\u00e9. \u00c9t\u00e9. \u00c9t\u00e9.", 11, "\u00c9t\u00e9. \u00c9t\u00e9."},
      {"a full stop before a small letter ends no sentence", "Ask e.g. me. Then go", 15, "Ask e.g. me."},
  };
  for (const auto& c : cases) EXPECT_EQ(cutForSpeech(c.text, c.limit), c.cut) << c.what;

  std::string huge;
  while (huge.size() < 200000) huge += "The shop sold forty mugs today. ";
  const auto cut = cutForSpeech(huge);
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), maxSpokenChars);
  EXPECT_TRUE(cut->ends_with("today.")) << cut->substr(cut->size() - 40);
}

}  // namespace
}  // namespace tavix

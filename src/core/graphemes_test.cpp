#include "core/graphemes.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(Graphemes, CutsAfterWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string prefix;
  };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, five code points
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"e\u0301te\u0301", 2, "e\u0301t"},
      {family + family + "x", 1, family},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Graphemes::prefix(c.text, c.n), c.prefix) << c.text;
    EXPECT_EQ(Graphemes::clipped(c.text, c.n), c.prefix.size() < c.text.size() ? c.prefix + "…" : c.prefix) << c.text;
  }
}

TEST(Graphemes, CountsWholeCharacters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"e\u0301te\u0301", 3}, {family + family + "x", 3}, {"\u00e9\u00e9", 2}};
  for (const auto& [text, n] : cases) EXPECT_EQ(Graphemes::count(text), n) << text;
}

}  // namespace
}  // namespace tavix

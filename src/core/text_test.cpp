#include "core/text.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(Text, IsUtf8) {
  struct Case {
    std::string bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", true},
      {std::string("nul\0inside", 10), true},
      {"\xFF", false},
      {"caf\xE9", false},                 // Latin-1
      {"\xC3", false},                    // cut short at the end
      {"\xC0\xAF", false},                // overlong "/"
      {"\xED\xA0\x80", false},            // surrogate
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {"\x80 stray trail byte", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::isUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  cash \n", "cash"},
      {"a b", "a b"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},          // no-break and ideographic space
      {"\xE2\x80\xA8line\xC2\x85", "line"},          // line separator, next line
      {"\xE2\x86\x92 arrow \xE2\x86\x92", "\xE2\x86\x92 arrow \xE2\x86\x92"},
      {" \xFF bad ", "\xFF bad"},                    // bad bytes are kept, not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(Text::trim(c.in), c.out) << c.in;
}

TEST(Text, PercentEncodeKeepsOnlyLettersDigitsAndTheAllowedMarks) {
  EXPECT_EQ(Text::percentEncode("agent_01-A.b~", "-._~"), "agent_01-A.b~");
  EXPECT_EQ(Text::percentEncode("a b&c=d/e?#%", "-._~"), "a%20b%26c%3Dd%2Fe%3F%23%25");
  EXPECT_EQ(Text::percentEncode("\xC3\xA9\n", "-._~"), "%C3%A9%0A");
  EXPECT_EQ(Text::percentEncode(std::string_view("a.\0b", 4), ""), "a%2E%00b");
}

}  // namespace
}  // namespace tavix

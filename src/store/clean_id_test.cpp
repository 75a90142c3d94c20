/*
 * Checks cleanId against a table of exact results, covering empty, blank-padded and dots-only
 * names.
 */
#include "store/clean_id.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(CleanId, RemovesSlashesThenDotPairsThenTrims) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"cash", "cash"},
      {"sales/x", "salesx"},
      {"../projects", "projects"},
      {"/etc/passwd", "etcpasswd"},
      {"./.", ""},  // loses its slash and becomes "..", which goes too
      {"....", ""},
      {"...", "."},
      {"a..b", "ab"},
      {" ../ ", ""},
      {"  board \n", "board"},
      {" a b ", "a b"},
      {"\t..\n", ""},
      {"", ""},
  };
  // A failed row doesn't stop the rest; the brackets show blanks at the ends of the input.
  for (const auto& c : cases) EXPECT_EQ(cleanId(c.in), c.out) << "[" << c.in << "]";
}

}  // namespace
}  // namespace tavix

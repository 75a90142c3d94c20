#include "core/iso_time.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(IsoTime, ReadsUtcAndOffsetsAndNothingElse) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
  };
  const Case cases[] = {
      {"2026-03-29T01:30:00Z", "2026-03-29T01:30:00Z"},
      {"2026-03-29T02:30:00+01:00", "2026-03-29T01:30:00Z"},
      {"2026-12-31T23:00:00-0500", "2027-01-01T04:00:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2026-02-29T00:00:00Z", nullptr},
      {"2026-03-29T01:30:00", nullptr},
      {"2026-03-29 01:30:00Z", nullptr},
      {"2026-03-29T01:30:00+1", nullptr},
      {"2026-03-29", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto t = parseIso8601(c.text);
    ASSERT_EQ(t.has_value(), c.utc != nullptr) << c.text;
    if (t) {
      EXPECT_EQ(iso8601(*t), c.utc) << c.text;
    }
  }
}

}  // namespace
}  // namespace tavix

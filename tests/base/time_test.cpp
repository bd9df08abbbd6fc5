// Timestamps as the panel stores them: fixed-width UTC text and back.
#include "base/time.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(UtcTimestamp, FormatsAndParsesFixedWidthUtc) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case kCases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_utc_timestamp(c.seconds), c.text);
    EXPECT_EQ(parse_utc_timestamp(c.text), c.seconds);
  }
}

TEST(UtcTimestamp, ReadsOnlyWhatHasSixNumbers) {
  EXPECT_EQ(parse_utc_timestamp("2023-11-14T22:13:20"), 1700000000);  // 19 characters suffice
  EXPECT_EQ(parse_utc_timestamp("2023-11-14T22:13"), std::nullopt);   // too short
  EXPECT_EQ(parse_utc_timestamp("2023-11-14 22:13:20Z"), std::nullopt);
  EXPECT_EQ(parse_utc_timestamp("not a time at all, no"), std::nullopt);
  // Out-of-range fields carry over as timegm does.
  EXPECT_EQ(parse_utc_timestamp("2023-13-01T00:00:00Z"), parse_utc_timestamp("2024-01-01T00:00:00Z"));
  EXPECT_EQ(parse_utc_timestamp("2024-01-01T00:00:60Z"), parse_utc_timestamp("2024-01-01T00:01:00Z"));
}

}  // namespace
}  // namespace kestrel

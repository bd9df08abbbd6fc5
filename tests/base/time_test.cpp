// Timestamps as the panel stores them: fixed-width UTC text and back.
#include "base/time.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Each case is checked both ways: seconds format to 20-character text ending in Z, and that text
// parses back to the same seconds. 951782400 is the leap day 2000-02-29, and 4102444799 lies past
// what 32-bit signed seconds can hold.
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

// The parser needs the fixed 19-character layout with 'T' between date and time. A trailing Z may
// be missing, a space in place of 'T' fails, and out-of-range fields roll over into the next unit.
TEST(UtcTimestamp, ReadsOnlyWhatHasSixNumbers) {
  EXPECT_EQ(parse_utc_timestamp("2023-11-14T22:13:20"), 1700000000);  // 19 characters suffice
  EXPECT_EQ(parse_utc_timestamp("2023-11-14T22:13"), std::nullopt);   // too short
  EXPECT_EQ(parse_utc_timestamp("2023-11-14 22:13:20Z"), std::nullopt);
  EXPECT_EQ(parse_utc_timestamp("not a time at all, no"), std::nullopt);
  // Out-of-range fields carry over as timegm does.
  EXPECT_EQ(parse_utc_timestamp("2023-13-01T00:00:00Z"), parse_utc_timestamp("2024-01-01T00:00:00Z"));
  EXPECT_EQ(parse_utc_timestamp("2024-01-01T00:00:60Z"), parse_utc_timestamp("2024-01-01T00:01:00Z"));
}

// evidence_time gives an empty string for zero, for anything up to 1970-01-01T00:00:00 and for
// anything past 9999-12-31T23:59:59. A filetime counts 100-nanosecond ticks since 1601, so
// 116444736000000000 is subtracted and the rest divided by 10000000. Thus 134416758240000005
// becomes 1797202224 seconds, the same instant as the unix case. A filetime of exactly
// 116444736000000000 lands on zero and is empty too.
TEST(EvidenceTime, BothClocksAndTheUnknown) {
  struct Case {
    const char* name;
    std::int64_t value;
    EvidenceClock clock;
    const char* text;
  };
  const Case kCases[] = {
      {"unix", 1797202224, EvidenceClock::unix_seconds, "2026-12-13T22:50:24Z"},
      {"unix first second", 1, EvidenceClock::unix_seconds, "1970-01-01T00:00:01Z"},
      {"unix last second", 253402300799, EvidenceClock::unix_seconds, "9999-12-31T23:59:59Z"},
      {"unix zero: never", 0, EvidenceClock::unix_seconds, ""},
      {"unix before 1970", -86400, EvidenceClock::unix_seconds, ""},
      {"unix beyond 9999", 253402300800, EvidenceClock::unix_seconds, ""},
      // Ticks below a second are dropped, not rounded.
      {"filetime", 134416758240000005, EvidenceClock::filetime, "2026-12-13T22:50:24Z"},
      {"filetime zero: never", 0, EvidenceClock::filetime, ""},
      {"filetime at 1970", 116444736000000000, EvidenceClock::filetime, ""},
      {"filetime before 1970", 1, EvidenceClock::filetime, ""},
      {"filetime high bit (negative)", -1, EvidenceClock::filetime, ""},
      {"filetime beyond 9999", INT64_MAX, EvidenceClock::filetime, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evidence_time(c.value, c.clock), c.text);
  }
}

}  // namespace
}  // namespace kestrel

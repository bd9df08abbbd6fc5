// Timestamps.
#include "base/time.h"

#include <cstdio>

namespace kestrel {
namespace {

// Years are counted from March, so a leap day falls at a year's end, and eras are 400-year cycles
// of 146097 days; 2000-03-01 gives era 5, doy 0, doe 0, and 5 * 146097 - 719468 = 11017, the day
// count since 1970-01-01.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as months 10 and 11 of the previous year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string format_utc_timestamp(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division truncates toward zero, so a negative time leaves a negative remainder; borrowing a
  // day puts rem in 0..86399, and -1 becomes day -1 at 86399, which is 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp + (mp < 10 ? 3 : -9);
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  // Fields are cast to unsigned for %u; evidence_time keeps its seconds between 1970 and 9999, so
  // the year prints as four digits.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(y),
                static_cast<unsigned>(m), static_cast<unsigned>(d), static_cast<unsigned>(rem / 3600),
                static_cast<unsigned>(rem % 3600 / 60), static_cast<unsigned>(rem % 60));
  return buf;
}

std::string evidence_time(std::int64_t value, EvidenceClock clock) {
  constexpr std::int64_t kLastSecond = 253402300799;        // 9999-12-31T23:59:59Z
  constexpr std::int64_t kFiletimeAt1970 = 116444736000000000;  // 100 ns ticks from 1601 to 1970
  std::int64_t seconds = value;
  if (clock == EvidenceClock::filetime) {
    if (value <= kFiletimeAt1970) return {};
    // Integer division by 10000000 ticks per second drops the sub-second part: kFiletimeAt1970 +
    // 10000000 gives 1, which is 1970-01-01T00:00:01Z.
    seconds = (value - kFiletimeAt1970) / 10000000;
  }
  if (seconds <= 0 || seconds > kLastSecond) return {};
  return format_utc_timestamp(seconds);
}

std::optional<std::int64_t> parse_utc_timestamp(const std::string& text) {
  if (text.size() < 19) return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // %d accepts a sign and leading spaces, and text after the seconds, such as a trailing Z or a
  // fraction, is ignored.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  // Out-of-range fields carry over as in the C library's timegm.
  std::int64_t year = y;
  std::int64_t month0 = static_cast<std::int64_t>(mo) - 1;
  // Carries whole years out of the month to put it in 0..11: month 13 gives the next year's
  // January, and month 0 gives the previous year's December.
  year += month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
  month0 -= (month0 >= 0 ? month0 / 12 : -((11 - month0) / 12)) * 12;
  // Day, hour, minute and second are added as offsets, so they roll over: day 0 is the last day of
  // the previous month.
  const std::int64_t days = days_from_civil(year, month0 + 1, 1) + (static_cast<std::int64_t>(d) - 1);
  return days * 86400 + static_cast<std::int64_t>(h) * 3600 + static_cast<std::int64_t>(mi) * 60 + s;
}

}  // namespace kestrel

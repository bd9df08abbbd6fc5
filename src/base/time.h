// Timestamps as the panel stores and sends them: "YYYY-MM-DDTHH:MM:SSZ"
// (UTC, fixed width, so text order is time order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

std::string format_utc_timestamp(std::int64_t seconds_since_epoch);

// The time of a finding's evidence in the same form, from the clock it was
// read in: seconds since 1970, or a Windows FILETIME (100 ns since 1601).
// Empty when the time is unknown: 0 (what the system writes for "never"),
// before 1970-01-01T00:00:01Z, or after 9999-12-31T23:59:59Z.
enum class EvidenceClock { unix_seconds, filetime };
std::string evidence_time(std::int64_t value, EvidenceClock clock);
// Readable when the text has at least 19 characters and six numbers.
std::optional<std::int64_t> parse_utc_timestamp(const std::string& text);

}  // namespace kestrel

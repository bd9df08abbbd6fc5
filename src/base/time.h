// Timestamps as the panel stores and sends them: "YYYY-MM-DDTHH:MM:SSZ"
// (UTC, fixed width, so text order is time order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

std::string format_utc_timestamp(std::int64_t seconds_since_epoch);
// Readable when the text has at least 19 characters and six numbers.
std::optional<std::int64_t> parse_utc_timestamp(const std::string& text);

}  // namespace kestrel

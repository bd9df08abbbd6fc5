// What kind of system the scan runs on, and the system's own words for its
// error codes.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::platform {

// True on Windows, whose registry, drive C, prefetch folder and change
// journal the trace scanners read; false on Linux.
bool has_windows_state();

// The system's message for one of its error codes (Windows: FormatMessage
// in the system's language), UTF-8 without the trailing line break and dot;
// empty when it has none.
std::string system_error_text(std::uint32_t code);

}  // namespace kestrel::platform

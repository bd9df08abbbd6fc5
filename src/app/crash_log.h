// The crash reports written when the process dies from a fault, beside the
// activity log (base/activity_log.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/activity_log.h"
#include "platform/clock.h"
#include "platform/crash.h"

namespace kestrel {

// Fixes the log folder, installs the crash and terminate handlers and logs
// "crash logging initialized". Only the first call does anything.
void init_crash_logging();

// Formats, exposed for tests.
std::string format_crash_report(const platform::CivilTime& time, const platform::CrashInfo& crash,
                                std::string_view exe_path, std::string_view phase);
const char* exception_name(std::uint32_t code);
std::string crash_file_name(const platform::CivilTime& time);
std::wstring crash_box_text(const std::wstring& latest_log, const std::wstring& log_dir);

}  // namespace kestrel

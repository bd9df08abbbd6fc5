// The activity log (one time-stamped line per notable step, each followed by
// the scan phase it happened in) and the crash reports written when the
// process dies from a fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/crash.h"

namespace kestrel {

// Fixes the log folder, installs the crash and terminate handlers and logs
// "crash logging initialized". Only the first call does anything.
void init_crash_logging();

// Appends one entry to activity.log; callable from any thread. Null: nothing.
void crash_log_write(const char* message);
void crash_log_write(const std::string& message);

// Sets the current phase and logs "enter phase: <name>". The name must live
// for the whole run (string literals); null means the empty name.
void crash_log_phase(const char* name);

// The current phase name ("startup" until the first phase is entered).
const char* crash_log_current_phase();

// <profile>/.kestrelchecker/logs, created if missing.
std::filesystem::path logs_directory();

// Formats, exposed for tests.
std::string format_activity_entry(const platform::CivilTime& time, std::string_view message,
                                  std::string_view phase);
std::string format_crash_report(const platform::CivilTime& time, const platform::CrashInfo& crash,
                                std::string_view exe_path, std::string_view phase);
const char* exception_name(std::uint32_t code);
std::string crash_file_name(const platform::CivilTime& time);
std::wstring crash_box_text(const std::wstring& latest_log, const std::wstring& log_dir);

}  // namespace kestrel

// The activity log: one time-stamped line per notable step, each followed by
// the scan phase it happened in, appended to <data folder>/logs/activity.log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kestrel {

// Appends one entry to activity.log; callable from any thread. Null: nothing.
void crash_log_write(const char* message);
void crash_log_write(const std::string& message);

// Sets the current phase and logs "enter phase: <name>". The name must live
// for the whole run (string literals); null means the empty name.
void crash_log_phase(const char* name);

// The current phase name ("startup" until the first phase is entered).
const char* crash_log_current_phase();

// Fixes the log folder for the rest of the run (the crash handler's set-up
// does, so that the log and the crash reports stay together); until then
// every entry looks the folder up.
void set_activity_log_folder(const std::filesystem::path& folder);

// Format, exposed for tests.
std::string format_activity_entry(const platform::CivilTime& time, std::string_view message,
                                  std::string_view phase);

}  // namespace kestrel

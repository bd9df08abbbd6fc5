// The activity log.
//
// Every entry opens, appends and closes the file, so the log is on disk up
// to the last line when the process dies.
#include "base/activity_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/data_paths.h"
#include "platform/files.h"

namespace kestrel {
namespace {

// Read and written only under g_log_mutex; while it is empty, each entry asks logs_directory() for
// the folder.
std::filesystem::path g_log_dir;  // empty until fixed: logs_directory()
std::mutex g_log_mutex;
// Holds a pointer, not a copy, so phase names must outlive the run; being atomic, it can be read
// without the mutex.
std::atomic<const char*> g_current_phase{"startup"};

}  // namespace

void set_activity_log_folder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_dir = folder;
}

std::string format_activity_entry(const platform::CivilTime& time, std::string_view message,
                                  std::string_view phase) {
  char stamp[32];
  // Nine o'clock, five minutes and three seconds give "[09:05:03] ".
  std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u] ", time.hour, time.minute, time.second);
  std::string entry = stamp;
  entry.append(message);
  entry += '\n';
  if (!phase.empty()) {
    entry += "  phase: ";
    entry.append(phase);
    entry += '\n';
  }
  return entry;
}

void crash_log_write(const char* message) {
  if (message == nullptr) return;
  // The lock covers the open, the write and the close, so entries written through here do not
  // interleave within the file.
  std::lock_guard<std::mutex> lock(g_log_mutex);
  const std::filesystem::path folder = g_log_dir.empty() ? logs_directory() : g_log_dir;
  std::FILE* f = platform::open_file(folder / "activity.log", "ab");
  // A file that cannot be opened drops the entry without any error reaching the caller.
  if (f == nullptr) return;
  const char* phase = g_current_phase.load();
  const std::string entry = format_activity_entry(platform::local_time_now(), message, phase ? phase : "");
  std::fwrite(entry.data(), 1, entry.size(), f);
  std::fclose(f);
}

void crash_log_write(const std::string& message) { crash_log_write(message.c_str()); }

void crash_log_phase(const char* name) {
  // The phase is stored before the line is written, so the "enter phase" entry already carries the
  // new name as its phase.
  g_current_phase.store(name != nullptr ? name : "");
  std::string line = "enter phase: ";
  line += (name != nullptr ? name : "");
  crash_log_write(line);
}

const char* crash_log_current_phase() { return g_current_phase.load(); }

}  // namespace kestrel

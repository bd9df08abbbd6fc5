// Crash reports.
//
// The crash path allocates as little as it can and takes no lock: the
// faulting thread may be the one holding the activity log's lock, or the
// heap may be what broke.
#include "app/crash_log.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "base/data_paths.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace kestrel {
namespace {

// These are set once by init_crash_logging and read by on_crash without a lock.
std::filesystem::path g_log_dir;
std::filesystem::path g_latest_log;
std::string g_exe_path;  // UTF-8, fixed at initialisation for the crash report
bool g_initialized = false;

struct ExceptionName {
  std::uint32_t code;
  const char* name;
};

// A linear lookup by exception_name; codes not listed here are named "UNKNOWN".
constexpr ExceptionName kExceptionNames[] = {
    {0x80000002, "DATATYPE_MISALIGNMENT"},  {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},            {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},          {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"}, {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},  {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},     {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},  {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},        {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},     {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},       {0xC00000FD, "STACK_OVERFLOW"},
};

// %p as Windows prints it on x64: sixteen upper-case hex digits, no prefix
// (glibc would write "0x..." and "(nil)").
std::string pointer_text(const void* p) {
  // Zero-pads to sixteen digits: the address 0x1234 prints as "0000000000001234".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(p));
  return buf;
}

void write_crash_file(const std::filesystem::path& path, const std::string& report) {
  // If the file cannot be opened, it is silently skipped; an existing file is overwritten.
  if (std::FILE* f = platform::open_file(path, "wb")) {
    std::fwrite(report.data(), 1, report.size(), f);
    std::fclose(f);
  }
}

void on_crash(const platform::CrashInfo& crash) {
  // Falls back to logs_directory() when init_crash_logging never ran.
  const std::filesystem::path folder = g_log_dir.empty() ? logs_directory() : g_log_dir;
  const std::filesystem::path latest = folder / "crash_latest.log";
  const platform::CivilTime now = platform::local_time_now();
  const std::filesystem::path stamped = folder / crash_file_name(now);
  const char* phase = crash_log_current_phase();
  // A null phase becomes empty, which leaves the Phase line out of the report.
  const std::string report = format_crash_report(now, crash, g_exe_path, phase ? phase : "");
  write_crash_file(latest, report);
  // The same report goes to two files: crash_latest.log is replaced on every crash, while the
  // time-stamped file keeps each crash.
  write_crash_file(stamped, report);
  platform::show_error_box(L"KestrelChecker — сбой", crash_box_text(utf8_to_wide(platform::path_to_utf8(latest)),
                                                                   utf8_to_wide(platform::path_to_utf8(folder))));
}

void terminate_handler() {
  crash_log_write("std::terminate() called");
  // abort ends the process without unwinding or running the destructors of static objects.
  std::abort();
}

}  // namespace

void init_crash_logging() {
  if (g_initialized) return;
  g_initialized = true;
  g_log_dir = logs_directory();
  // The folder is set before the first crash_log_write, so the initialisation line lands there.
  set_activity_log_folder(g_log_dir);
  g_latest_log = g_log_dir / "crash_latest.log";
  if (auto exe = platform::executable_path()) g_exe_path = platform::path_to_utf8(*exe);
  // Caps the path at 780 bytes, which keeps the Exe line bounded.
  if (g_exe_path.size() > 260 * 3) g_exe_path.resize(260 * 3);
  platform::install_crash_handler(on_crash);
  std::set_terminate(terminate_handler);
  crash_log_write("crash logging initialized");
}

const char* exception_name(std::uint32_t code) {
  for (const auto& e : kExceptionNames) {
    if (e.code == code) return e.name;
  }
  return "UNKNOWN";
}

std::string crash_file_name(const platform::CivilTime& t) {
  char name[64];
  // The year is written as four digits and the other fields as two zero-padded digits, so the
  // names sort by time.
  std::snprintf(name, sizeof name, "crash_%04u%02u%02u_%02u%02u%02u.log", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return name;
}

std::string format_crash_report(const platform::CivilTime& t, const platform::CrashInfo& crash,
                                std::string_view exe_path, std::string_view phase) {
  std::string out;
  out.reserve(4096);
  char line[512];
  out += "=== KestrelChecker crash log ===\n";
  std::snprintf(line, sizeof line, "Time: %04u-%02u-%02u %02u:%02u:%02u\n", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  out += line;
  std::snprintf(line, sizeof line, "PID: %lu  TID: %lu\n", crash.pid, crash.tid);
  out += line;
  out += "Exe: ";
  out.append(exe_path);
  out += '\n';
  if (!phase.empty()) {
    out += "Phase: ";
    out.append(phase);
    out += '\n';
  }
  // Clamps frame_count so a larger count never reads past the frames array.
  const unsigned frames = crash.frame_count < platform::CrashInfo::kMaxFrames
                              ? crash.frame_count
                              : platform::CrashInfo::kMaxFrames;
  std::snprintf(line, sizeof line, "Stack (%u frames):\n", frames);
  out += line;
  for (unsigned i = 0; i < frames; ++i) {
    std::snprintf(line, sizeof line, "  #%02u  %s\n", i, pointer_text(crash.frames[i]).c_str());
    out += line;
  }
  if (crash.has_exception) {
    std::snprintf(line, sizeof line, "Exception: %s (0x%08" PRIX32 ")\n", exception_name(crash.code),
                  crash.code);
    out += line;
    std::snprintf(line, sizeof line, "Address: %s\n", pointer_text(crash.address).c_str());
    out += line;
    if (crash.access != platform::FaultAccess::none) {
      // Any access other than read or write is reported as execute.
      const char* kind = crash.access == platform::FaultAccess::read    ? "read"
                         : crash.access == platform::FaultAccess::write ? "write"
                                                                        : "execute";
      std::snprintf(line, sizeof line, "Access: %s at %s\n", kind, pointer_text(crash.access_address).c_str());
      out += line;
    }
  }
  return out;
}

std::wstring crash_box_text(const std::wstring& latest_log, const std::wstring& log_dir) {
  std::wstring text = L"KestrelChecker завершился с ошибкой.\n\nЛог сбоя:\n";
  text += latest_log;
  text += L"\n\nЖурнал скана:\n";
  text += log_dir;
  text += L"\\activity.log\n\nОтправьте crash_latest.log разработчику.";
  // Caps the box text at 511 characters; a long path cuts off the trailing advice first.
  if (text.size() > 511) text.resize(511);
  return text;
}

}  // namespace kestrel

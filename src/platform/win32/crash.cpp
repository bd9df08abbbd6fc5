// The unhandled-exception filter: describes the fault, hands it to the
// program's callback and lets the process end.
#include "platform/crash.h"

#include <windows.h>

namespace kestrel::platform {
namespace {

// Set by install_crash_handler and read by the filter; while it is null the filter only describes
// the fault and lets the process end.
CrashCallback g_callback = nullptr;

LONG WINAPI unhandled_exception_filter(EXCEPTION_POINTERS* info) {
  CrashInfo crash;
  crash.pid = GetCurrentProcessId();
  crash.tid = GetCurrentThreadId();
  // With no frames skipped, the trace starts inside this filter rather than at the faulting
  // instruction.
  crash.frame_count = RtlCaptureStackBackTrace(0, CrashInfo::kMaxFrames,
                                               const_cast<void**>(crash.frames), nullptr);
  if (info != nullptr && info->ExceptionRecord != nullptr) {
    const EXCEPTION_RECORD& rec = *info->ExceptionRecord;
    crash.has_exception = true;
    crash.code = rec.ExceptionCode;
    crash.address = rec.ExceptionAddress;
    // For an access violation the first parameter gives the kind of access (0 read, 1 write,
    // anything else taken as execute) and the second the address touched; both are read only when
    // the record holds at least two parameters.
    if (rec.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && rec.NumberParameters >= 2) {
      switch (rec.ExceptionInformation[0]) {
        case 0: crash.access = FaultAccess::read; break;
        case 1: crash.access = FaultAccess::write; break;
        default: crash.access = FaultAccess::execute; break;
      }
      crash.access_address = reinterpret_cast<const void*>(rec.ExceptionInformation[1]);
    }
  }
  if (g_callback != nullptr) g_callback(crash);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void install_crash_handler(CrashCallback callback) {
  g_callback = callback;
  SetUnhandledExceptionFilter(unhandled_exception_filter);
}

void show_error_box(const std::wstring& title, const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace kestrel::platform

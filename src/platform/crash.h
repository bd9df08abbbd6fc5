// The last line of defence: a hook that runs when the process dies from a
// fault (an unhandled structured exception on Windows, a fatal signal on
// Linux) and describes the fault in Windows terms.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::platform {

enum class FaultAccess { none, read, write, execute };

struct CrashInfo {
  static constexpr unsigned kMaxFrames = 40;

  unsigned long pid = 0;
  unsigned long tid = 0;
  bool has_exception = false;
  std::uint32_t code = 0;           // Windows exception code (signals are mapped)
  const void* address = nullptr;    // where the fault happened
  FaultAccess access = FaultAccess::none;  // only for access violations
  const void* access_address = nullptr;
  const void* frames[kMaxFrames] = {};
  unsigned frame_count = 0;
};

// The callback runs on the faulting thread; it must not take locks that the
// faulting code may hold. The process ends after it returns.
using CrashCallback = void (*)(const CrashInfo&);
void install_crash_handler(CrashCallback callback);

// A modal error box with no owner window (Windows); nothing on Linux.
void show_error_box(const std::wstring& title, const std::wstring& text);

}  // namespace kestrel::platform

// Process and thread identity and priority.
#include "platform/process.h"

#include <windows.h>

#include "platform/unicode.h"

namespace kestrel::platform {

std::string environment_variable(const char* name) {
  const std::wstring wide_name = utf8_to_wide(name);
  std::wstring value(256, L'\0');
  // Starts with 256 characters. When the value does not fit, the call returns the size it needs,
  // and the loop retries with that size.
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // A zero return gives an empty string.
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return wide_to_utf8(value);
    }
    value.resize(n);  // n counts the terminating null here
  }
}

unsigned long current_process_id() { return GetCurrentProcessId(); }
unsigned long current_thread_id() { return GetCurrentThreadId(); }

// Lowers only the calling thread, one step below normal priority. The result of the call is not
// checked.
void lower_current_thread_priority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace kestrel::platform

// Process and thread identity and priority.
#include "platform/process.h"

#include <windows.h>

namespace kestrel::platform {

unsigned long current_process_id() { return GetCurrentProcessId(); }
unsigned long current_thread_id() { return GetCurrentThreadId(); }

void lower_current_thread_priority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace kestrel::platform

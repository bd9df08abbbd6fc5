// Process and thread identity and priority on Linux.
#include "platform/process.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrel::platform {

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }
unsigned long current_thread_id() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

void lower_current_thread_priority() {
  // On Linux the nice value is per thread; +4 is roughly Windows' one step
  // below normal. Raising it needs no privilege.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  const int current = getpriority(PRIO_PROCESS, tid);
  setpriority(PRIO_PROCESS, tid, current + 4);
}

}  // namespace kestrel::platform

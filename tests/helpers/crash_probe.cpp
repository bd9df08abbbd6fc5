// Crashes on purpose after crash logging is set up: a write through a null
// pointer, in a phase named "probe".
#include "app/crash_log.h"

int main() {
  kestrel::init_crash_logging();
  kestrel::crash_log_phase("probe");
  volatile int* target = nullptr;
  *target = 42;
  return 0;
}

// Dies on purpose after crash logging is set up, in a phase named "probe":
// by default a write through a null pointer; with the argument "terminate"
// by an exception that nothing catches.
#include <cstring>
#include <stdexcept>

#include "app/crash_log.h"

int main(int argc, char** argv) {
  kestrel::init_crash_logging();
  kestrel::init_crash_logging();  // a second call changes nothing
  kestrel::crash_log_phase("probe");
  if (argc > 1 && std::strcmp(argv[1], "terminate") == 0) {
    throw std::runtime_error("nobody catches this");
  }
  volatile int* target = nullptr;
  *target = 42;
  return 0;
}

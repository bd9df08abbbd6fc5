// The running process and its threads.
#pragma once

#include <string>

namespace kestrel::platform {

// The environment variable's value as UTF-8 (Windows keeps the environment
// in UTF-16; its narrow copy is in the ANSI code page); "" when unset.
std::string environment_variable(const char* name);

unsigned long current_process_id();
unsigned long current_thread_id();

// Lowers the calling thread to below-normal priority, so background work
// leaves the machine usable.
void lower_current_thread_priority();

}  // namespace kestrel::platform

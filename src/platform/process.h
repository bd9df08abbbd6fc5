// The running process and its threads.
#pragma once

namespace kestrel::platform {

unsigned long current_process_id();
unsigned long current_thread_id();

// Lowers the calling thread to below-normal priority, so background work
// leaves the machine usable.
void lower_current_thread_priority();

}  // namespace kestrel::platform

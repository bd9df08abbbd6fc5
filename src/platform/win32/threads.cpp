// Threads started through the C runtime (_beginthreadex), so the runtime's
// per-thread state is set up, with an explicit stack size.
#include "platform/threads.h"

#include <process.h>

#include <vector>

#include <windows.h>

#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

// What one thread needs: a pointer to the shared body and its own index.
struct Start {
  const std::function<void(int)>* body;
  int index;
};

unsigned __stdcall trampoline(void* arg) {
  const auto* start = static_cast<const Start*>(arg);
  // An exception leaving the thread function would end the process, so every exception is
  // swallowed and the thread returns 0.
  try {
    (*start->body)(start->index);
  } catch (...) {
  }
  return 0;
}

}  // namespace

int run_threads(int count, std::size_t stack_bytes, const std::function<void(int)>& body) {
  std::vector<Start> starts;
  // Reserving the full count keeps each Start at a fixed address while later ones are appended,
  // because running threads hold pointers into the vector. A negative count reserves nothing and
  // starts nothing.
  starts.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  std::vector<ScopedHandle> owned;
  std::vector<HANDLE> threads;
  for (int i = 0; i < count; ++i) {
    starts.push_back({&body, i});
    const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), trampoline, &starts.back(), 0, nullptr);
    // A thread that fails to start is skipped, and the body never runs for its index.
    if (h == 0) continue;
    owned.emplace_back(reinterpret_cast<HANDLE>(h));
    threads.push_back(owned.back().get());
  }
  // WaitForMultipleObjects accepts at most MAXIMUM_WAIT_OBJECTS handles. Beyond that, or with
  // none, the threads are awaited one at a time.
  if (!threads.empty() && threads.size() <= MAXIMUM_WAIT_OBJECTS) {
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  } else {
    for (const HANDLE h : threads) WaitForSingleObject(h, INFINITE);
  }
  // Returns how many threads started. Their handles close when owned is destroyed, after every one
  // of them has ended.
  return static_cast<int>(threads.size());
}

}  // namespace kestrel::platform

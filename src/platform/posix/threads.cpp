// POSIX threads with an explicit stack size.
#include "platform/threads.h"

#include <vector>

#include <pthread.h>

namespace kestrel::platform {
namespace {

// Each thread gets a pointer to one of these, so it must stay at a fixed address until that thread
// is joined.
struct Start {
  const std::function<void(int)>* body;
  int index;
};

void* trampoline(void* arg) {
  const auto* start = static_cast<const Start*>(arg);
  // Swallowing the exception keeps it from leaving the thread's start function, which would end
  // the whole process.
  try {
    (*start->body)(start->index);
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

int run_threads(int count, std::size_t stack_bytes, const std::function<void(int)>& body) {
  std::vector<Start> starts;
  // Reserving up front means push_back never reallocates, so the &starts.back() pointers already
  // handed to running threads stay valid. A count of zero or less reserves nothing, starts no
  // thread and returns 0.
  starts.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  std::vector<pthread_t> threads;
  pthread_attr_t attr;
  const bool have_attr = pthread_attr_init(&attr) == 0;
  // If the size is refused, the attributes keep the default stack size and the threads still
  // start.
  if (have_attr) pthread_attr_setstacksize(&attr, stack_bytes);
  for (int i = 0; i < count; ++i) {
    starts.push_back({&body, i});
    pthread_t t{};
    if (pthread_create(&t, have_attr ? &attr : nullptr, trampoline, &starts.back()) == 0) threads.push_back(t);
  }
  // Destroying the attributes after creation does not affect threads already created.
  if (have_attr) pthread_attr_destroy(&attr);
  for (const pthread_t t : threads) pthread_join(t, nullptr);
  return static_cast<int>(threads.size());
}

}  // namespace kestrel::platform

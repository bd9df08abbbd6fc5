// Worker threads with a stack size of the caller's choosing: the C
// runtime's _beginthreadex on Windows, POSIX threads on Linux.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrel::platform {

// Starts `count` threads, each running body(index) on a stack of
// `stack_bytes`, and waits until all of them have finished. A thread that
// cannot be started is skipped without a message; the others still run.
// Returns the number of threads that ran. An exception leaving `body` is
// swallowed (it ends only that thread).
int run_threads(int count, std::size_t stack_bytes, const std::function<void(int)>& body);

}  // namespace kestrel::platform

// Internal to the process-memory readers (posix/process_memory.cpp,
// win32/process_memory.cpp): the pass over a listed set of regions, with its
// order, its bounds and its summary, over a function that reads one span of
// the other process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/process_memory.h"

namespace kestrel::platform::detail {

struct MemoryRegion {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

// Reads up to `size` bytes at `address` into `buffer`; returns how many
// arrived (0: the read failed).
using ReadSpanFn = std::function<std::size_t(std::uint64_t address, char* buffer, std::size_t size)>;

RegionReadSummary read_regions(std::vector<MemoryRegion> regions, const RegionReadOptions& options,
                               const ReadSpanFn& read, const std::function<bool(const MemoryChunk&)>& visit);

}  // namespace kestrel::platform::detail

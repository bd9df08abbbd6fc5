// Running processes and reading their memory, region by region.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platform {

struct ProcessEntry {
  unsigned long pid = 0;
  // The executable's file name as the system reports it (Windows: the image
  // name with its extension, such as javaw.exe; Linux: the base name of the
  // program file, such as java).
  std::string exe_name;
};

// The running processes; empty when the system refuses the listing.
std::vector<ProcessEntry> list_processes();

// What one pass over a process's memory may take.
struct RegionReadOptions {
  std::uint64_t max_bytes = std::uint64_t{1} << 30;  // bytes read in all
  // No read starts after this moment.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::size_t read_size = std::size_t{1} << 20;  // bytes per read
  const std::atomic<bool>* cancel = nullptr;     // set: no further read
  // Reads made ahead of the visitor, on a thread of their own, so that the
  // next reads overlap the visit of the current one (each takes a buffer of
  // read_size); 0: read and visit in turn on the calling thread. The reads
  // and what the visitor sees are the same either way; the visitor always
  // runs on the calling thread.
  std::size_t read_ahead = 2;
};

// One read: `bytes` lie `offset` bytes into the region at `region_base`.
// The reads of a region come in order; a read that fails leaves a gap.
struct MemoryChunk {
  std::uint64_t region_base = 0;
  std::uint64_t region_size = 0;
  std::uint64_t offset = 0;
  std::string_view bytes;
};

// What a pass covered.
struct RegionReadSummary {
  std::size_t regions_listed = 0;  // the process's readable private regions
  std::uint64_t bytes_listed = 0;  // their total size
  std::size_t regions_read = 0;    // regions of which some bytes were read
  std::uint64_t bytes_read = 0;
  bool budget_cut = false;    // max_bytes ended the pass early
  bool deadline_cut = false;  // the deadline did
  bool stopped = false;       // the visitor or the cancel flag did
};

// Reads every committed, readable, private region of the process (Windows:
// MEM_COMMIT and MEM_PRIVATE, a readable protection without PAGE_GUARD;
// Linux: private anonymous mappings, the heap and stacks among them) and
// hands the bytes to `visit` one read at a time; `visit` returns false to
// stop. Memory mapped from files (the runtime's own images and archives,
// libraries, the program itself) is not read. Regions come smallest first,
// so that a bound cuts into the bulk of the largest (a Java heap) rather
// than skipping the many small ones around it. None when the process
// cannot be opened for reading (gone, another user's, protected).
std::optional<RegionReadSummary> for_each_readable_region(unsigned long pid, const RegionReadOptions& options,
                                                          const std::function<bool(const MemoryChunk&)>& visit);

// The file-name extension of executables on this system (".exe" or "").
extern const char* const kExecutableSuffix;

}  // namespace kestrel::platform

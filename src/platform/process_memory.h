// Running processes and bounded samples of their memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

// How much of a process one sample may take.
struct MemorySampleLimits {
  std::size_t chunk_bytes = 262144;     // read at most this much of each region
  std::size_t max_regions = 2000;       // regions queried per process
  std::size_t stop_above = 0x3FFFFF;    // no new region once the sample is larger
};

// The first bytes of each region of the process's address space, in address
// order, joined. Regions that cannot be read add nothing. None when the
// process cannot be opened for reading (gone, another user's, protected).
std::optional<std::string> sample_process_memory(unsigned long pid, const MemorySampleLimits& limits);

// The file-name extension of executables on this system (".exe" or "").
extern const char* const kExecutableSuffix;

}  // namespace kestrel::platform
